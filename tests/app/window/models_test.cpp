// The grid models against their contract: QAbstractItemModelTester watches every
// change (a broken begin/end pair or a row count that disagrees is a Qt warning,
// which fails the test), and after every step the model must show exactly what
// the table holds.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <string>
#include <vector>
#include "app/window/ReportModel.h"
#include "app/workbench/RecordOutcomes.h"

#include "WindowTestSupport.h"
#include "app/window/SourceGridModel.h"
#include "app/window/TableModel.h"
#include "core/Table.h"
#include "sheet/SourceGrid.h"

namespace {

using window::SourceGridModel;
using window::TableModel;
using window_test::B5;
using window_test::Q;
using window_test::U8;

// A table of three shown fields and one hidden, opened empty.
struct Fixture {
    core::Table table{"T"};
    Fixture() {
        auto& code = table.addField("CODE", core::FieldKind::ftString, 10);
        code.setDisplayLabel(B5("商品編號"));
        code.setRequired(true);
        table.addField("QTY", core::FieldKind::ftInteger);
        table.addField("NOTE", core::FieldKind::ftString, 5).setVisible(false);
        table.addField("PRICE", core::FieldKind::ftFloat);
        table.createDataSet();
    }
    void add(const std::string& code, int qty) {
        table.append();
        table.setString(table.fieldByName("CODE"), code);
        table.setInteger(table.fieldByName("QTY"), qty);
        table.post();
    }
};

// The model shows the table's rows (pending last) and its visible fields, cell for cell.
void ExpectShows(const TableModel& m, const core::Table& t) {
    ASSERT_EQ(m.rowCount(), t.active() ? t.displayRowCount() : 0);
    std::vector<int> shown;
    if (t.active())
        for (int f = 0; f < t.fieldCount(); ++f)
            if (t.field(f).visible()) shown.push_back(f);
    ASSERT_EQ(m.columnCount(), static_cast<int>(shown.size()));
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            ASSERT_EQ(U8(m.data(m.index(r, c)).toString()), core::cp950::ToUtf8(t.textAt(r, shown[c])))
                << "row " << r << " column " << c;
    EXPECT_EQ(m.currentRow(), t.active() && t.displayRowCount() > 0 ? t.currentRow() : -1);
}

TEST(TableModel, FollowsEveryKindOfChange) {
    Fixture fx;
    core::Table& t = fx.table;
    TableModel m(t);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    ExpectShows(m, t);

    fx.add("A", 1);
    fx.add("B", 2);
    fx.add("C", 3);
    ExpectShows(m, t);

    t.append();  // pending new record, shown last
    ExpectShows(m, t);
    t.setString(t.fieldByName("CODE"), "D");
    ExpectShows(m, t);
    t.post();
    ExpectShows(m, t);

    t.append();
    t.cancel();  // dropped
    ExpectShows(m, t);

    t.moveTo(1);  // delete "B" in the middle: the rows after it move up
    t.deleteRecord();
    ExpectShows(m, t);
    EXPECT_EQ(U8(m.data(m.index(1, 0)).toString()), "C");

    t.moveTo(0);
    t.edit();
    t.setString(t.fieldByName("CODE"), "A2");
    t.post();
    ExpectShows(m, t);

    // Suspended: nothing is reported until the one reset at the end.
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    t.disableControls();
    t.disableControls();  // nested, as the commands do
    for (int i = 0; i < 50; ++i) fx.add("N" + std::to_string(i), i);
    t.enableControls();
    EXPECT_EQ(reset.count(), 0);
    t.enableControls();
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 1);
    ExpectShows(m, t);

    t.close();  // a closed table shows a blank grid
    ExpectShows(m, t);
    t.createDataSet();
    ExpectShows(m, t);
    fx.add("X", 9);
    ExpectShows(m, t);
}

TEST(TableModel, HidesFieldsThatAreNotVisibleAndTitlesWithDisplayLabels) {
    Fixture fx;
    TableModel m(fx.table);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(m.columnCount(), 3);
    EXPECT_EQ(U8(m.headerData(0, Qt::Horizontal).toString()), "商品編號");
    EXPECT_EQ(U8(m.headerData(1, Qt::Horizontal).toString()), "QTY");
    EXPECT_EQ(U8(m.headerData(2, Qt::Horizontal).toString()), "PRICE");
    EXPECT_EQ(m.fieldAt(2), 3);
    EXPECT_EQ(m.columnOf(2), -1);

    fx.add("A", 1);
    fx.table.field(0).setVisible(false);
    m.syncColumns();
    ExpectShows(m, fx.table);
    EXPECT_EQ(U8(m.headerData(0, Qt::Horizontal).toString()), "QTY");
}

TEST(TableModel, NumbersAlignRight) {
    Fixture fx;
    TableModel m(fx.table);
    fx.add("A", 1);
    const auto align = [&](int c) {
        return m.data(m.index(0, c), Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(align(0), Qt::AlignLeft);
    EXPECT_EQ(align(1), Qt::AlignRight);
}

TEST(TableModel, ReportsTheCurrentRowAndMarksItInTheIndicator) {
    Fixture fx;
    TableModel m(fx.table);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    fx.add("A", 1);
    fx.add("B", 2);
    fx.add("C", 3);
    QSignalSpy moved(&m, &TableModel::currentRowChanged);
    fx.table.moveTo(1);
    ASSERT_FALSE(moved.isEmpty());
    EXPECT_EQ(moved.last().at(0).toInt(), 1);
    EXPECT_FALSE(m.headerData(1, Qt::Vertical).toString().isEmpty());
    EXPECT_TRUE(m.headerData(0, Qt::Vertical).toString().isEmpty());
    fx.table.append();
    EXPECT_EQ(moved.last().at(0).toInt(), 3);
    EXPECT_EQ(U8(m.headerData(3, Qt::Vertical).toString()), "*");
}

TEST(TableModel, EditsStoreACorrectionAtOnceAndANewRecordWhenLeft) {
    Fixture fx;
    core::Table& t = fx.table;
    TableModel m(t);
    m.setEditable(true);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    std::vector<std::string> errors;
    m.setErrorHandler([&](const std::exception& e) { errors.emplace_back(e.what()); });
    fx.add("A", 1);
    fx.add("B", 2);
    ASSERT_TRUE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);

    // A stored record: written and stored at once; the text is the program's text.
    ASSERT_TRUE(m.setData(m.index(0, 0), Q("許功")));
    EXPECT_EQ(t.state(), core::Table::State::Browse);
    EXPECT_EQ(t.textAt(0, 0), B5("許功"));
    ASSERT_TRUE(m.setData(m.index(1, 1), Q("42")));
    EXPECT_EQ(t.valueAt(1, 1), core::Value(std::int32_t{42}));

    // Emptying a required field is refused by the store: the error box shows it and
    // the record stays pending with the change, to be completed or abandoned.
    EXPECT_FALSE(m.setData(m.index(1, 0), QString()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Field '" + B5("商品編號") + "' must have a value");
    EXPECT_EQ(t.state(), core::Table::State::Edit);
    t.cancel();
    ExpectShows(m, t);

    // A new record is filled field by field and stored when the user leaves it.
    t.append();
    ASSERT_TRUE(m.setData(m.index(2, 1), Q("7")));
    EXPECT_EQ(t.state(), core::Table::State::Insert);
    ASSERT_TRUE(m.setData(m.index(2, 0), Q("C")));
    EXPECT_EQ(t.state(), core::Table::State::Insert);
    ASSERT_TRUE(m.setData(m.index(0, 1), Q("5")));  // another row: the new one is stored first
    EXPECT_EQ(t.recordCount(), 3);
    EXPECT_EQ(t.textAt(2, 0), "C");
    ExpectShows(m, t);
    EXPECT_TRUE(errors.size() == 1u);
}

TEST(TableModel, ReadOnlyModelRefusesEdits) {
    Fixture fx;
    TableModel m(fx.table);
    fx.add("A", 1);
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m.setData(m.index(0, 0), Q("B")));
    EXPECT_EQ(fx.table.textAt(0, 0), "A");
}

// --- the source grid ---

TEST(SourceGridModel, ShowsTheCellsAndKeepsRowAndColumnZeroFixedWhileOthersRemain) {
    sheet::SourceGrid grid;
    SourceGridModel m(grid);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(m.rowCount(), 10);
    EXPECT_EQ(m.columnCount(), 5);
    EXPECT_EQ(m.fixedRows(), 1);
    EXPECT_EQ(m.fixedCols(), 1);

    grid.SetSize(3, 2);
    grid.SetCell(0, 0, B5("商品編號"));
    grid.SetCell(2, 1, "12.5");
    m.reload();
    EXPECT_EQ(U8(m.data(m.index(0, 0)).toString()), "商品編號");
    EXPECT_EQ(U8(m.data(m.index(1, 2)).toString()), "12.5");
    EXPECT_TRUE(m.data(m.index(1, 1)).toString().isEmpty());
    EXPECT_TRUE(m.data(m.index(0, 1), Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(m.data(m.index(1, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(m.data(m.index(1, 1), Qt::FontRole).isValid());
    EXPECT_FALSE(m.flags(m.index(0, 1)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(m.flags(m.index(1, 1)) & Qt::ItemIsSelectable);
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c) EXPECT_FALSE(m.flags(m.index(r, c)) & Qt::ItemIsEditable);

    // Sizes in turn, and the fixed counts after each: a size without another row
    // (column) takes the fixed row (column) away for good.
    struct Step {
        int cols, rows, fixedCols, fixedRows;
    };
    const Step steps[] = {{4, 1, 1, 0}, {4, 6, 1, 0}, {1, 6, 0, 0}, {5, 10, 0, 0}};
    for (const Step& s : steps) {
        grid.SetSize(s.cols, s.rows);
        m.reload();
        EXPECT_EQ(m.columnCount(), s.cols);
        EXPECT_EQ(m.rowCount(), s.rows);
        EXPECT_EQ(m.fixedCols(), s.fixedCols) << s.cols << "x" << s.rows;
        EXPECT_EQ(m.fixedRows(), s.fixedRows) << s.cols << "x" << s.rows;
    }
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::FontRole).isValid());
}

}  // namespace

namespace {

// The outcome column comes first, read-only, and follows the marks through
// every change of the table as the field columns do; fields keep their columns
// behind it.
TEST(TableModel, LeadingOutcomeColumnFollowsTheRecords) {
    Fixture fx;
    core::Table& t = fx.table;
    workbench::RecordOutcomes outcomes(t);
    TableModel m(t);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    m.setLeadingColumn(Q("結果"), [&](int row) {
        TableModel::RowMark mark;
        mark.text = Q(outcomes.at(row).outcome == core::Outcome::Known ? "known" : "");
        mark.greyed = outcomes.stale();
        return mark;
    });
    outcomes.changed = [&] { m.marksChanged(); };
    fx.add("A", 1);
    fx.add("B", 2);
    fx.add("C", 3);
    ASSERT_EQ(m.columnCount(), 4);
    EXPECT_EQ(U8(m.headerData(0, Qt::Horizontal).toString()), "結果");
    EXPECT_EQ(m.fieldAt(0), -1);
    EXPECT_EQ(m.columnOf(0), 1);
    EXPECT_FALSE(m.flags(m.index(0, 0)).testFlag(Qt::ItemIsEditable));

    core::Report check;
    check.kind = core::Report::Kind::Check;
    for (int r = 0; r < 3; ++r) {
        core::ReportLine line;
        line.record = r;
        line.outcome = r == 1 ? core::Outcome::WouldWrite : core::Outcome::Known;
        check.lines.push_back(line);
    }
    outcomes.take(check);
    EXPECT_EQ(U8(m.data(m.index(0, 0)).toString()), "known");
    EXPECT_FALSE(m.data(m.index(0, 1), Qt::ForegroundRole).isValid());

    t.moveTo(1);
    t.deleteRecord();  // the marks move up with their records, and go stale
    EXPECT_EQ(U8(m.data(m.index(1, 0)).toString()), "known");
    EXPECT_EQ(U8(m.data(m.index(1, 1)).toString()), "C");
    EXPECT_TRUE(outcomes.stale());
    EXPECT_TRUE(m.data(m.index(0, 2), Qt::ForegroundRole).isValid());
    EXPECT_EQ(outcomes.rowOfLine(2), 1);
    EXPECT_EQ(outcomes.rowOfLine(1), -1);  // its record is gone

    t.append();  // the pending record has no mark
    EXPECT_EQ(U8(m.data(m.index(2, 0)).toString()), "");
    t.cancel();
    t.disableControls();  // a conversion replaces the records while suspended
    t.emptyDataSet();
    fx.add("X", 1);
    t.enableControls();
    EXPECT_EQ(U8(m.data(m.index(0, 0)).toString()), "");
}

TEST(ReportModel, ShowsTheLinesOfTheReportItIsGiven) {
    core::Report report;
    window::ReportModel m(report);
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(m.rowCount(), 0);
    core::ReportLine line;
    line.sheetRow = 7;
    line.code = "N1";
    line.name = B5("茶杯");
    line.outcome = core::Outcome::Duplicate;
    line.explanation = B5("與第 3 列的商品編號重複");
    report.lines.push_back(line);
    report.lines.push_back(core::ReportLine{});
    m.reload();
    ASSERT_EQ(m.rowCount(), 2);
    ASSERT_EQ(m.columnCount(), 5);
    std::vector<std::string> cells;
    for (int c = 0; c < 5; ++c) cells.push_back(U8(m.data(m.index(0, c)).toString()));
    EXPECT_EQ(cells, (std::vector<std::string>{"7", "N1", "茶杯", "檔內重複", "與第 3 列的商品編號重複"}));
    EXPECT_TRUE(m.data(m.index(0, 3), Qt::BackgroundRole).isValid());
    EXPECT_EQ(U8(m.data(m.index(1, 0)).toString()), "");  // a line of no sheet row
    report.lines.clear();
    m.reload();
    EXPECT_EQ(m.rowCount(), 0);
}

}  // namespace
