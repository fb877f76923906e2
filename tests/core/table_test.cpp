/*
 * Checks core::Table, a table of records with typed fields, through its public calls. Fields are
 * defined first and createDataSet opens the table; append then starts a pending record, the
 * setters fill it and post stores it. Several tests turn on what happens to a record that is still
 * pending when another call comes: it is stored, dropped or kept after a failure. Failures are
 * compared by their message text, and the notifications to observers as an ordered list.
 */
#include <gtest/gtest.h>

#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "core/Table.h"

using core::Error;
using core::FieldKind;
using core::Table;
using core::Value;

namespace {

// Runs f and returns the failure's message ("" when nothing was thrown).
template <class F>
std::string FailureOf(F&& f) {
    // Only core::Error becomes text; any other exception leaves the helper and fails the test.
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return {};
}

// Logs each notification as a short text with its row (and field) number, so one comparison covers
// the kind, the arguments and the order.
struct Recorder : core::TableObserver {
    std::vector<std::string> events;
    void recordAppended(int r) override { events.push_back("append " + std::to_string(r)); }
    void recordStored(int r) override { events.push_back("store " + std::to_string(r)); }
    void pendingDropped(int r) override { events.push_back("drop " + std::to_string(r)); }
    void recordDeleted(int r) override { events.push_back("delete " + std::to_string(r)); }
    void valueChanged(int r, int f) override {
        events.push_back("value " + std::to_string(r) + "," + std::to_string(f));
    }
    void currentMoved(int r) override { events.push_back("current " + std::to_string(r)); }
    void displaySuspended() override { events.emplace_back("suspended"); }
    void displayResumed() override { events.emplace_back("resumed"); }
    void tableClosed() override { events.emplace_back("closed"); }
    void tableOpened() override { events.emplace_back("opened"); }
};

class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are process-wide and the FloatText test below leaves a decimal comma
        // behind, so each test starts by restoring the defaults.
        core::SetLocaleSettings({});
        t.addField("Code", FieldKind::ftString, 6).setRequired(true);
        t.field(0).setDisplayLabel(core::Big5("商品編號"));
        t.addField("Qty", FieldKind::ftInteger);
        t.addField("Price", FieldKind::ftFloat);
        t.createDataSet();
    }
    // Goes through post, so an empty code would fail the required check.
    void add(const char* code, int qty) {
        t.append();
        t.setString(t.field(0), code);
        t.setInteger(t.field(1), qty);
        t.post();
    }
    Table t{"CDS_T"};
};

// A text field without a given size gets 20 and a data size one larger; numeric fields have size 0
// and the width of their value. A field without a label shows its name, and lookup by name ignores
// case.
TEST_F(TableTest, DefinesFieldsWithSizesAndLabels) {
    Table u("U");
    EXPECT_EQ(u.addField("S", FieldKind::ftString).size(), 20);
    EXPECT_EQ(u.field(0).dataSize(), 21);
    EXPECT_EQ(u.addField("I", FieldKind::ftInteger).dataSize(), 4);
    EXPECT_EQ(u.addField("F", FieldKind::ftFloat).dataSize(), 8);
    EXPECT_EQ(u.field(1).size(), 0);
    EXPECT_EQ(u.field(1).displayLabel(), "I");
    EXPECT_EQ(&t.fieldByName("qTY"), &t.field(1));
    EXPECT_EQ(FailureOf([&] { t.fieldByName("Nope"); }), "CDS_T: Field 'Nope' not found");
}

TEST_F(TableTest, AppendStoreAndRequiredCheck) {
    t.append();
    t.setInteger(t.field(1), 3);
    // The message names the field by its display label, not by "Code", and holds it in CP950, so
    // the expected text is converted too.
    EXPECT_EQ(FailureOf([&] { t.post(); }), core::Big5("Field '商品編號' must have a value"));
    // The failed record stays pending with its values.
    EXPECT_TRUE(t.hasPending());
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_EQ(std::get<std::int32_t>(t.value(t.field(1))), 3);
    // Any later append first tries to store it again, and fails the same way.
    EXPECT_NE(FailureOf([&] { t.append(); }), "");
    // This completes the same pending record, so the post that failed before now succeeds. Record
    // numbers start at 0.
    t.setString(t.field(0), "A1");
    t.post();
    EXPECT_EQ(t.recordCount(), 1);
    EXPECT_EQ(t.recNo(), 0);
}

TEST_F(TableTest, EmptyTextIsNoValueSoBlankCodesFailTheRequiredCheck) {
    t.append();
    t.setString(t.field(0), "");
    EXPECT_TRUE(t.isNull(t.field(0)));
    EXPECT_NE(FailureOf([&] { t.post(); }), "");
}

TEST_F(TableTest, AppendDropsAnUntouchedPendingRecord) {
    add("A", 1);
    t.append();
    // The record from the first append has no value set, so it is dropped; storing it would fail
    // for the missing code. The one filled with "B" is stored instead, which leaves two records.
    t.append();
    t.setString(t.field(0), "B");
    t.first();  // stores B
    EXPECT_EQ(t.recordCount(), 2);
    EXPECT_EQ(t.textAt(1, 0), "B");
}

TEST_F(TableTest, WriteValueConversionsAndCuts) {
    t.append();
    t.setString(t.field(0), "ABCDEFGH");  // size 6
    EXPECT_EQ(t.text(t.field(0)), "ABCDEF");
    // A cut never leaves half a Big5 character: A + 許功 (B3 5C A5 5C) cut at 4 keeps A許.
    t.setString(t.field(0), "A\xB3\x5C\xA5\x5C\xA5\x5C");
    // Seven bytes for a size of six: the sixth is the lead byte of the last character, so the cut
    // moves back to five. The next text has exactly six bytes and stays whole.
    EXPECT_EQ(t.text(t.field(0)), "A\xB3\x5C\xA5\x5C");
    t.setString(t.field(0), "AB\xB3\x5C\xA5\x5C");
    EXPECT_EQ(t.text(t.field(0)), "AB\xB3\x5C\xA5\x5C");
    t.setString(t.field(0), "ABC\xB3\x5C\xA5\x5C");
    EXPECT_EQ(t.text(t.field(0)), "ABC\xB3\x5C");
    t.setString(t.field(1), "42");
    EXPECT_EQ(std::get<std::int32_t>(t.value(t.field(1))), 42);
    // A float goes into an integer field only when it is whole: 7.0 is taken, 1.5 is refused at
    // the end of this test.
    t.setFloat(t.field(1), 7.0);
    EXPECT_EQ(std::get<std::int32_t>(t.value(t.field(1))), 7);
    t.setString(t.field(2), "2.5");
    EXPECT_EQ(std::get<double>(t.value(t.field(2))), 2.5);
    t.setInteger(t.field(2), 3);
    EXPECT_EQ(t.text(t.field(2)), "3");
    t.clearValue(t.field(2));
    EXPECT_EQ(t.text(t.field(2)), "");
    for (const char* bad : {"abc", "1.5", "12x"})
        EXPECT_EQ(FailureOf([&] { t.setString(t.field(1), bad); }), "Invalid value for field 'Qty'") << bad;
    EXPECT_EQ(FailureOf([&] { t.setString(t.field(2), "1,5"); }), "Invalid value for field 'Price'");
    EXPECT_EQ(FailureOf([&] { t.setFloat(t.field(1), 1.5); }), "Invalid value for field 'Qty'");
}

TEST_F(TableTest, DeleteMovesToNextElsePrevious) {
    add("A", 1);
    add("B", 2);
    add("C", 3);
    t.moveTo(1);
    // Deleting B at row 1 brings C into its place; deleting C leaves nothing after it, so the
    // table steps back to A.
    t.deleteRecord();
    EXPECT_EQ(t.text(t.field(0)), "C");
    t.deleteRecord();
    EXPECT_EQ(t.text(t.field(0)), "A");
    t.deleteRecord();
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_EQ(FailureOf([&] { t.deleteRecord(); }), "CDS_T: Cannot perform this operation on an empty dataset");
    // A pending record is dropped by delete, nothing stored is touched.
    add("D", 4);
    t.append();
    t.setString(t.field(0), "E");
    t.deleteRecord();
    EXPECT_EQ(t.recordCount(), 1);
    EXPECT_FALSE(t.hasPending());
}

TEST_F(TableTest, FindFirstIsExactAndCaseSensitive) {
    add("a", 1);
    add("A", 2);
    add("A", 3);
    t.first();
    // The field name ignores case but the value does not: "a" in row 0 is passed over and the
    // first of the two "A" records is found. The failed search after it leaves the current record
    // where it was.
    EXPECT_TRUE(t.locate("code", Value(std::string("A"))));
    EXPECT_EQ(t.recNo(), 1);
    EXPECT_FALSE(t.locate("Code", Value(std::string("b"))));
    EXPECT_EQ(t.recNo(), 1);
    EXPECT_TRUE(t.locate("Qty", Value(std::int32_t{3})));
    EXPECT_EQ(t.recNo(), 2);
    // A pending record is stored before the search and can be found.
    t.append();
    t.setString(t.field(0), "Z");
    EXPECT_TRUE(t.locate("Code", Value(std::string("Z"))));
    EXPECT_EQ(t.recordCount(), 4);
    EXPECT_EQ(FailureOf([&] { t.locate("Missing", Value(std::int32_t{1})); }), "CDS_T: Field 'Missing' not found");
}

TEST_F(TableTest, FirstNextEndFlag) {
    t.first();
    // On an empty table first() reports the end at once, so the usual loop below would run zero
    // times.
    EXPECT_TRUE(t.eof());
    add("A", 1);
    add("B", 2);
    std::string seen;
    for (t.first(); !t.eof(); t.next()) seen += t.text(t.field(0));
    EXPECT_EQ(seen, "AB");
}

// The closed check comes before the others: deleteRecord gives this message and not the one about
// an empty dataset, and even recordCount throws.
TEST_F(TableTest, ClosedTableRefusesWork) {
    t.close();
    const std::string closed = "CDS_T: Cannot perform this operation on a closed dataset";
    EXPECT_EQ(FailureOf([&] { t.append(); }), closed);
    EXPECT_EQ(FailureOf([&] { t.deleteRecord(); }), closed);
    EXPECT_EQ(FailureOf([&] { t.first(); }), closed);
    EXPECT_EQ(FailureOf([&] { t.next(); }), closed);
    EXPECT_EQ(FailureOf([&] { t.recordCount(); }), closed);
    EXPECT_EQ(FailureOf([&] { t.locate("Code", Value(std::string("A"))); }), closed);
}

// Texts have at most 15 significant digits, which turns 0.1 + 0.2 into "0.3". The exponent form
// starts at 1E15 and below 0.0001.
TEST_F(TableTest, FloatText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {12.5, "12.5"},     {1000000, "1000000"}, {1e15, "1E15"},   {1.5e-5, "1.5E-5"},
        {0.0001, "0.0001"}, {0.1 + 0.2, "0.3"},   {-2.25, "-2.25"}, {123456789012345.0, "123456789012345"},
    };
    t.append();
    for (const auto& c : cases) {
        t.setFloat(t.field(2), c.value);
        EXPECT_EQ(t.text(t.field(2)), c.text);
    }
    core::SetLocaleSettings({',', '/', ':', '.'});
    t.setFloat(t.field(2), 12.5);
    EXPECT_EQ(t.text(t.field(2)), "12,5");
}

TEST_F(TableTest, ObserversFollowAndSuspendedDisplaysStayQuiet) {
    Recorder r;
    t.addObserver(&r);
    add("A", 1);
    EXPECT_EQ(r.events, (std::vector<std::string>{"append 0", "current 0", "value 0,0", "value 0,1", "store 0"}));
    r.events.clear();
    t.disableControls();
    // Suspensions nest: only the first disableControls and the last matching enableControls
    // notify, and adding "B" in between is not reported, neither then nor afterwards.
    t.disableControls();
    add("B", 2);
    t.enableControls();
    EXPECT_EQ(r.events, (std::vector<std::string>{"suspended"}));
    t.enableControls();
    EXPECT_EQ(r.events, (std::vector<std::string>{"suspended", "resumed"}));
    r.events.clear();
    t.moveTo(0);
    t.deleteRecord();
    // The row number stays 0 after the delete, but the current record is now "B", so observers are
    // told again.
    EXPECT_EQ(r.events, (std::vector<std::string>{"current 0", "delete 0", "current 0"}));
    // The recorder is destroyed at the end of this test, before the fixture's table, which must
    // not keep a pointer to it.
    t.removeObserver(&r);
}

TEST_F(TableTest, DisplayRowsIncludeThePendingRecord) {
    add("A", 1);
    t.append();
    t.setString(t.field(0), "B");
    // The pending record counts as a display row after the stored ones and can be read there;
    // cancel takes the row away again.
    EXPECT_EQ(t.displayRowCount(), 2);
    EXPECT_EQ(t.currentRow(), 1);
    EXPECT_EQ(t.textAt(1, 0), "B");
    t.cancel();
    EXPECT_EQ(t.displayRowCount(), 1);
    // Editing a stored record through the grid: set, then store.
    t.moveTo(0);
    // Setting a value on a stored record starts the edit by itself; no separate call is needed
    // before it.
    t.setString(t.field(0), "X");
    EXPECT_EQ(t.state(), Table::State::Edit);
    t.post();
    EXPECT_EQ(t.textAt(0, 0), "X");
}

}  // namespace
