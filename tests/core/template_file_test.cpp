/*
 * These tests check how a mapping table travels to a file and back. The fixture fills the table, a
 * save turns it into a binary packet, and a load parses either that packet or its XML form into a
 * table again. The tests compare raw bytes, or rows rendered as text, before and after each trip.
 * Another group damages the bytes or makes a write fail, and then checks that the table and the
 * old file are as they were. The last test leaves files out and drives the packet writer and
 * parser directly in memory.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

#include "MappingTableTest.h"
#include "TableRows.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/TemplateFile.h"
#include "core/WorkingTables.h"

namespace fs = std::filesystem;
using core::Table;
using core::Value;

namespace {

class TemplateFileTest : public MappingTableTest {
protected:
    static std::vector<std::string> rows(const Table& t) { return testing_support::Rows(t); }
};

// The two-pair template of docs/template-file-format.md, byte for byte.
TEST_F(TemplateFileTest, WritesTheBinaryDataPacketOfTheWorkedExample) {
    // The arguments follow the column order of the table: Tar_Col, Tar_FiledName, Tar_DisplayName,
    // Src_Col, Src_FiledName. The second pair has no source column and an empty source name, so
    // the packet must also show how missing values are stored.
    pair(0, "PROD_ID", core::Big5("商品編號"), 3, "Code");
    pair(2, "PROD_NAME", core::Big5("商品名稱"), std::nullopt, "");
    map.saveToFile(dir / "two.cds");
    const std::string bytes = Read(dir / "two.cds");

    // The explicit length 24 is needed because the literal contains zero bytes, at which a plain C
    // string would end. Numbers are little-endian: 05 00 is the field count, the 02 at offset 14
    // the row count, and the final A2 00 the offset of the first row.
    std::string expected(
        "\x96\x19\xe0\xbd\x01\x00\x00\x00\x18\x00\x00\x00\x05\x00\x02\x00"
        "\x00\x00\x03\x00\x00\x00\xa2\x00",
        24);
    // Appends one field descriptor: a length byte, the name, then a fixed tail of 20 bytes for
    // text or 8 for an integer. The text tail carries a WIDTH property whose value 0x32 is the
    // field size of 50.
    auto field = [&](std::string_view name, bool text) {
        expected.push_back(static_cast<char>(name.size()));
        expected += name;
        expected += text ? std::string("\x01\x00\x49\x00\x00\x00\x01\x00\x05WIDTH\x02\x00\x02\x00\x32\x00", 20)
                         : std::string("\x04\x00\x01\x00\x00\x00\x00\x00", 8);
    };
    field("Tar_Col", false);
    field("Tar_FiledName", true);
    field("Tar_DisplayName", true);
    field("Src_Col", false);
    field("Src_FiledName", true);
    expected += std::string("\x00\x00", 2);
    // The header takes 24 bytes, the five descriptors 16 + 34 + 36 + 16 + 34 = 136, and the two
    // bytes after them make 162, which is 0xA2. The offset in the header must equal this sum.
    ASSERT_EQ(expected.size(), 0xA2u);
    // The two rows, split where the layout document splits them.
    // clang-format off
    expected += std::string("\x00\x00\x00" "\x00\x00\x00\x00" "\x07PROD_ID" "\x08", 16) + core::Big5("商品編號") +
                std::string("\x03\x00\x00\x00" "\x04" "Code", 9);
    // Each field has two bits in the second and third bytes of a row. 0x40 marks the fourth field
    // and 0x01 the fifth as having no value, so the row ends after the display name with no bytes
    // for either.
    expected += std::string("\x00\x40\x01" "\x02\x00\x00\x00" "\x09PROD_NAME" "\x08", 18) + core::Big5("商品名稱");
    // clang-format on
    EXPECT_EQ(bytes, expected);
}

TEST_F(TemplateFileTest, SavedTemplateReadsBackWithTheSamePairsInOrder) {
    // The pairs are added as 5, 0, 1, so a save or load that sorted them by target column would
    // fail the comparison. The label with 許功 has trail bytes equal to a backslash, which must come
    // through unchanged.
    pair(5, "PSALE_PRICE", core::Big5("門市售價"), 7, core::Big5("售價許功"));
    pair(0, "PROD_ID", core::Big5("商品編號"), 0, "code");
    pair(1, "PROD_BARCODE", core::Big5("商品條碼"), std::nullopt, "");
    const auto before = rows(map);
    map.saveToFile(dir / "t.cds");
    // No fields are defined here; the table gets its names, kinds and sizes from the file, which
    // the checks below rely on.
    Table back("CDS_DataMaping");
    back.loadFromFile(dir / "t.cds");
    EXPECT_EQ(rows(back), before);
    EXPECT_EQ(back.field(1).name(), "Tar_FiledName");
    EXPECT_EQ(back.field(4).size(), 50);
    EXPECT_TRUE(back.isNull(back.field(0)) == false);
}

TEST_F(TemplateFileTest, ReadsTheXmlDataPacketInBothEncodings) {
    const std::string big5Label = core::Big5("商品編號");
    // No encoding is declared, so the label is read as CP950 bytes. The row with RowState 2 must
    // not appear in the result, attributes a row lacks become empty cells, and the entity in
    // a&amp;b is resolved.
    const std::string xml8 =
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"Tar_Col\" fieldtype=\"i4\"/><FIELD attrname=\"Tar_FiledName\" fieldtype=\"string\" "
        "WIDTH=\"50\"/>"
        "<FIELD attrname=\"Tar_DisplayName\" fieldtype=\"string\" WIDTH=\"50\"/><FIELD attrname=\"Src_Col\" "
        "fieldtype=\"i4\"/>"
        "<FIELD attrname=\"Src_FiledName\" fieldtype=\"string\" WIDTH=\"50\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
        "<ROW Tar_Col=\"0\" Tar_FiledName=\"PROD_ID\" Tar_DisplayName=\"" +
        big5Label +
        "\" Src_Col=\"3\" Src_FiledName=\"a&amp;b\"/><ROW RowState=\"2\" Tar_Col=\"9\"/>"
        "<ROW Tar_Col=\"2\" Tar_FiledName=\"PROD_NAME\"/></ROWDATA></DATAPACKET>";
    Write(dir / "x8.cds", xml8);
    map.loadFromFile(dir / "x8.cds");
    EXPECT_EQ(rows(map), (std::vector<std::string>{"0|PROD_ID|" + big5Label + "|3|a&b", "2|PROD_NAME|||"}));

    std::string xmlUtf8 = xml8;
    // Replacing zero characters inserts the text. It goes before "standalone" because an XML
    // declaration requires the encoding to come first.
    xmlUtf8.replace(xmlUtf8.find("standalone"), 0, "encoding=\"UTF-8\" ");
    xmlUtf8.replace(xmlUtf8.find(big5Label), big5Label.size(), "商品編號");
    Write(dir / "x16.cds", xmlUtf8);
    Table other("CDS_DataMaping");
    other.loadFromFile(dir / "x16.cds");
    // Equal rows mean that the UTF-8 label was converted back to CP950 on reading.
    EXPECT_EQ(rows(other), rows(map));
}

TEST_F(TemplateFileTest, ABadFileLeavesTheTableOpenWithItsPairs) {
    pair(0, "PROD_ID", core::Big5("商品編號"), 3, "Code");
    map.saveToFile(dir / "good.cds");
    const std::string good = Read(dir / "good.cds");
    const auto before = rows(map);

    // The truncated file loses the last three bytes of "Code", and the header file stops at 10 of
    // the 24 header bytes.
    std::vector<std::pair<std::string, std::string>> files = {
        {"text.cds", "hello, this is not a table"},
        {"truncated.cds", good.substr(0, good.size() - 3)},
        {"header.cds", good.substr(0, 10)},
        {"badxml.cds", "<?xml version=\"1.0\"?><DATAPACKET><METADATA><FIELDS><FIELD"},
        {"otherxml.cds", "<html><body>hi</body></html>"},
    };
    std::string rowsTooMany = good;
    // Offsets 14 and 15 are the low bytes of the row count, so the file now claims 65535 rows but
    // holds one.
    rowsTooMany[14] = '\xff';
    rowsTooMany[15] = '\xff';
    files.emplace_back("rows.cds", rowsTooMany);
    for (const auto& [name, bytes] : files) {
        Write(dir / name, bytes);
        try {
            map.loadFromFile(dir / name);
            ADD_FAILURE() << name << " was accepted";
        } catch (const core::Error& e) {
            EXPECT_NE(e.message().find(name), std::string::npos) << e.message();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(e.message().rfind("CDS_DataMaping: ", 0), 0u) << e.message();
        }
        EXPECT_TRUE(map.active()) << name;
        EXPECT_EQ(rows(map), before) << name;
    }
    EXPECT_THROW(map.loadFromFile(dir / "missing.cds"), core::Error);
    EXPECT_THROW(map.loadFromFile(dir), core::Error);
    EXPECT_EQ(rows(map), before);

    // A file of 0 bytes leaves the table unchanged.
    Write(dir / "empty.cds", "");
    map.loadFromFile(dir / "empty.cds");
    EXPECT_EQ(rows(map), before);
}

TEST_F(TemplateFileTest, AFailedSaveLeavesTheOldTemplateIntact) {
    pair(0, "PROD_ID", "x", 1, "y");
    map.saveToFile(dir / "keep.cds");
    const std::string old = Read(dir / "keep.cds");
    // Each added row takes 50 bytes, about 10000 in all, far above the limit of 1000 set below.
    // The first save was small enough to fit.
    for (int i = 0; i < 200; ++i) pair(i + 1, "FIELD", "label", i, "a long enough column title");

    // A file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered, so an unprivileged process can raise it again afterwards.
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // EXPECT_THROW carries on after a failure, so the limit is restored on the next line either
    // way.
    EXPECT_THROW(map.saveToFile(dir / "keep.cds"), core::Error);
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(Read(dir / "keep.cds"), old);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 1u) << "the temporary file was left behind";
    EXPECT_THROW(map.saveToFile(dir / "no-such-folder" / "t.cds"), core::Error);
}

TEST_F(TemplateFileTest, AClosedTableSavesNothing) {
    map.close();
    map.saveToFile(dir / "none.cds");
    EXPECT_FALSE(fs::exists(dir / "none.cds"));
}

// Any byte sequence gives a snapshot or a PacketError, never a crash (the fuzz
// target goes much further; this keeps a quick check in every test run). What is
// read must write back to bytes that read the same again, and a refusal must say
// what is wrong in the words the template box shows after the file's name.
TEST_F(TemplateFileTest, RandomDamageIsAlwaysAClearError) {
    pair(0, "PROD_ID", core::Big5("商品編號"), 3, "Code");
    pair(1, "PROD_BARCODE", core::Big5("商品條碼"), 4, "Bar");
    const std::string good = core::WriteTablePacket(map.snapshot());
    // The fixed seed repeats the same damage in every run, so a reported case number can be
    // reproduced.
    std::mt19937 rng(7);
    int read = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
        // About a quarter of the cases are also cut short, to anything from 0 bytes to one less
        // than the full size.
        if (rng() % 4 == 0) bad.resize(rng() % bad.size());
        try {
            Table t("T");
            t.restore(core::ParseTablePacket(bad));
            // The rewritten bytes are compared with their own second rewrite, not with the damaged
            // input, since the reader may accept bytes that the writer would lay out differently.
            const std::string again = core::WriteTablePacket(t.snapshot());
            Table u("U");
            u.restore(core::ParseTablePacket(again));
            ASSERT_EQ(core::WriteTablePacket(u.snapshot()), again) << "case " << i;
            ++read;
        } catch (const core::PacketError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with("is not a table file") || what.starts_with("is damaged: ") ||
                        what.starts_with("is a table file of an unknown version") ||
                        what.starts_with("has a field of a kind a template cannot hold ("))
                << "case " << i << ": " << what;
            ++refused;
        }
    }
    // Both outcomes occur, so the loop checks each of them.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
