// What is let into the readers: only regular files up to the size limit, opened
// without blocking; only files of a known office or text format go to LibreOffice,
// and a sheet it could only import as text is refused; detection finds text with
// stray NUL bytes and SpreadsheetML behind a doctype's internal subset.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "XlsFixture.h"
#include "core/Error.h"
#include "core/Locale.h"
#include "sheet/FormatDetection.h"
#include "sheet/ReadSheet.h"
#include "sheet/SheetBuilder.h"
#include "zip_formats_support.h"

namespace {

namespace fs = std::filesystem;
using sheet::Format;
using xlsfixture::U16;
using xlsfixture::U32;

// A dBase III table of one character field NAME(5) with these records.
std::string Dbase(const std::vector<std::string>& records) {
    // The field descriptor must come to 32 bytes: an 11-byte name padded with NULs, the type, 4
    // bytes, the length 5, and 15 bytes of padding.
    std::string field = "NAME" + std::string(7, '\0') + "C" + std::string(4, '\0') + '\x05' + std::string(15, '\0');
    // The two sizes follow from the layout: 32 bytes of header, one 32-byte field descriptor and
    // the closing carriage return make 65, and a record is one flag byte plus 5 characters, so 6.
    // Another field or a longer one needs both numbers changed, since a header that does not fit
    // the size is not detected as dBase.
    std::string b = std::string("\x03\x7C\x05\x11", 4) + U32(static_cast<std::uint32_t>(records.size())) + U16(65) +
                    U16(6) + std::string(20, '\0') + field + "\r";
    // Padding before cutting gives exactly 5 characters for short and long names alike: "pear"
    // becomes "pear " and a sixth letter would be dropped. The leading blank marks a record that
    // is not deleted.
    for (const auto& r : records) b += " " + (r + "     ").substr(0, 5);
    return b + "\x1A";
}

// A Lotus 1-2-3 WK1 worksheet: BOF, the label 'name at A1, the number 12.5 at B1, EOF.
std::string Lotus() {
    // The length field is taken from the data itself, so a changed record body cannot disagree
    // with its header. A record is 4 bytes of header plus its data; the BOF record below is
    // therefore 6 bytes long.
    const auto record = [](unsigned type, const std::string& data) {
        return U16(type) + U16(static_cast<unsigned>(data.size())) + data;
    };
    // Cell records hold a format byte, then column, then row, so B1 is written as 1, 0. The label
    // is built with an explicit length of 6 because a plain literal would end at its closing NUL.
    return record(0x00, U16(0x0406)) + record(0x0F, "\xFF" + U16(0) + U16(0) + std::string("'name\0", 6)) +
           record(0x0E, "\xFF" + U16(1) + U16(0) + xlsfixture::F64(12.5)) + record(0x01, "");
}

// A workbook of one sheet whose A1 holds `text` as an inline string.
std::string OneCellXlsx(const std::string& text) {
    // Both namespaces end up in attribute values below: `rels` is also the prefix of the
    // relationship types, `pkg` names the relationship files' own namespace.
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
    // The parts form a chain that the reader follows: _rels/.rels leads to the workbook, whose
    // sheet refers to rId1, which the workbook's own relationships resolve to sheet1.xml. Renaming
    // a part or an id means changing both ends. `text` is put in without XML escaping, so it must
    // hold no '<' or '&'.
    return zip_formats::MakeZip(
        {{"_rels/.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" + rels +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
         {"xl/workbook.xml",
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + rels +
              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" +
                                            rels + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml",
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
          "<c r=\"A1\" t=\"inlineStr\"><is><t>" +
              text + "</t></is></c></row></sheetData></worksheet>"}});
}

// Text of `rows` lines with a NUL byte after every `nulEvery` bytes (0: none).
std::string CsvWithNuls(int rows, std::size_t nulEvery) {
    std::string csv;
    // Starting at 100000 keeps the code six digits long, so lines differ in length only by the one
    // or two digits of the last number.
    for (int i = 0; i < rows; ++i) csv += "A" + std::to_string(100000 + i) + ",widget," + std::to_string(i % 97) + "\n";
    // The step is one more than `nulEvery` because the inserted byte shifts what follows: with 200
    // the NULs land at 200, 401 and 602, with 200 bytes of text between them. Zero has to be kept
    // out, as the text would then grow as fast as the position moves and the loop would not end.
    if (nulEvery)
        for (std::size_t at = nulEvery; at < csv.size(); at += nulEvery + 1) csv.insert(at, 1, '\0');
    return csv;
}

// Gives each test its own temporary directory and puts PATH back afterwards, since a test may
// place a script of its own in front of the real soffice. Both the directory and PATH are shared
// by the helpers below, and PATH belongs to the whole process.
class FileGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are global to the process, so a test starts from the defaults whatever ran
        // before it.
        core::SetLocaleSettings({});
        // mkdtemp needs the six X at the end and overwrites them in place, which is why the
        // pattern is a modifiable string and is copied to `dir_` only after the call.
        std::string pattern = (fs::temp_directory_path() / "itemfeed-gate-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // Copied at once, because a later setenv may invalidate the pointer getenv returned. An
        // unset PATH is kept as empty text, as a string cannot be built from a null pointer.
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        ::setenv("PATH", savedPath_.c_str(), 1);
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not turn a passed test into a failed one.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed
    // and the file closed before the path is returned. A second call with the same name replaces
    // the content, which is how a test changes `converted` halfway.
    fs::path Write(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // A stand-in soffice first on PATH: it notes each run in `runs`, and gives
    // `converted` as its result when that file exists, else fails.
    void StandInSoffice() {
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        // The loop shifts through the arguments and keeps the one that follows --outdir, wherever
        // it stands. The paths are wrapped in single quotes for the shell, so the temporary
        // directory's name must hold none.
        std::ofstream(bin / "soffice") << "#!/bin/sh\necho run >> '" << (dir_ / "runs").string()
                                       << "'\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; done\n"
                                       << "[ -f '" << (dir_ / "converted").string() << "' ] || exit 1\n"
                                       << "mkdir -p \"$out\" && cp '" << (dir_ / "converted").string()
                                       << "' \"$out/source.xlsx\"\n";
        // A file made by ofstream is not executable, so the right is added here, after the stream
        // has closed. PATH keeps /usr/bin and /bin behind the new directory because the script
        // itself calls mkdir and cp.
        fs::permissions(bin / "soffice", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    // The mark stays once it is made. A test that asks about one read among several must remove
    // `runs` before that read.
    bool SofficeRan() const { return fs::exists(dir_ / "runs"); }
    // Looks for a real LibreOffice in the PATH of the moment, so it has to be asked without
    // StandInSoffice, whose script would be found as well.
    static bool HaveSoffice() {
        std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "");
        // An empty entry, as between the colons of "a::b", means the current directory by the
        // rules of PATH.
        for (std::string d; std::getline(dirs, d, ':');)
            if (::access((fs::path(d.empty() ? "." : d) / "soffice").c_str(), X_OK) == 0) return true;
        return false;
    }
    // The message of a read that must fail, the grid left as it was.
    static std::string FailedRead(const fs::path& file) {
        sheet::SourceGrid grid;
        // A marker to recognise afterwards: if the reader cleared or filled the grid before it
        // failed, this text would be gone.
        grid.SetCell(0, 0, "earlier");
        try {
            sheet::ReadSheet(file, grid);
        } catch (const core::Error& e) {
            // Non-fatal checks are used because a fatal gtest assertion cannot stand in a function
            // that returns a value. An exception of another type is not caught here and fails the
            // test by itself.
            EXPECT_EQ(e.kind(), sheet::kSheetError) << e.message();
            EXPECT_EQ(grid.Cell(0, 0), "earlier") << "a failed read changed the grid";
            return e.message();
        }
        // Reached only when ReadSheet returned normally. The empty text returned next lets the
        // caller go on, and its own search in the message then fails too.
        ADD_FAILURE() << file << " was read";
        return "";
    }

    // Holds the files a test writes as well as the script, its `runs` mark and the `converted`
    // result; TearDown deletes it whole.
    fs::path dir_;
    std::string savedPath_;
};

TEST_F(FileGateTest, FilesOfNoKnownFormatAndSpecialFilesAreRefusedNamingTheFile) {
    StandInSoffice();
    // The literal is split after \x7F because the E that follows is a hexadecimal digit and would
    // be read as part of the escape.
    std::string program =
        "\x7F"
        "ELF\x02\x01\x01";
    // As 7 is odd, the values run through all 256 bytes, sixteen times over, so the body is
    // plainly binary and holds NULs.
    for (int i = 0; i < 4096; ++i) program += static_cast<char>(i * 7 + 3);
    // No process opens the other end of this pipe, so a reader that opened it in blocking mode
    // would hang the test instead of failing it.
    const fs::path fifo = dir_ / "pipe.xls";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = Write("huge.csv", "");
    // 600 MB against a limit of 512 MB. Extending the empty file by truncate leaves a hole, so the
    // test writes no data of that size.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{600} << 20), 0);
    fs::create_directories(dir_ / "folder.xls");

    struct Case {
        fs::path file;
        const char* says;
    };
    // The contents are wrong in different ways: binary data under a spreadsheet's name, an OLE2
    // signature cut one byte short of its 8, a valid ZIP without workbook parts, and text with too
    // many NULs. The remaining four must be refused by what kind of file they are or by size;
    // /dev/zero would never come to an end if it were read.
    const Case cases[] = {
        {Write("tool.xls", program), "not a spreadsheet file (no known spreadsheet or text format)"},
        {Write("fragment.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A"), "not a spreadsheet file (no known spreadsheet"},
        {Write("archive.xlsx", zip_formats::MakeZip({{"readme.txt", "hello"}})), "no known spreadsheet or text"},
        {Write("wide.csv", CsvWithNuls(2000, 200)), "no known spreadsheet or text format"},
        {fifo, "It is not a regular file (a named pipe)"},  // refused at once, not waiting for a writer
        {"/dev/zero", "It is not a regular file (a device)"},
        {dir_ / "folder.xls", "It is a folder, not a regular file"},
        {sparse, "the file is larger than 512 MB"},  // by its size, before anything is read
    };
    for (const Case& c : cases) {
        const std::string message = FailedRead(c.file);
        EXPECT_NE(message.find(c.says), std::string::npos) << c.file << ": " << message;
        // The path is looked for inside its double quotes, so the message has to give it in full
        // and not just the file's name.
        EXPECT_NE(message.find("\"" + c.file.string() + "\""), std::string::npos) << message;
    }
    // Asked once after the loop: nothing removes `runs` in between, so a run started by an earlier
    // case would still show here.
    EXPECT_FALSE(SofficeRan()) << "a file of no known format was handed to LibreOffice";
}

// Every refusal leads with one Chinese line chosen by what is wrong, then a blank
// line and the technical text naming the file; files that hold no sheet never
// reach LibreOffice.
TEST_F(FileGateTest, RefusalsLeadWithALineForTheClerk) {
    StandInSoffice();
    // Well-formed XML with an encoding declaration and fifty records, so it is refused for not
    // being a workbook and not for being broken.
    std::string feed = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n";
    for (int i = 0; i < 50; ++i) feed += "  <product><code>A" + std::to_string(i) + "</code></product>\n";
    feed += "</products>\n";
    const fs::path sparse = Write("huge.csv", "");
    ASSERT_EQ(::truncate(sparse.c_str(), off_t{600} << 20), 0);
    struct Case {
        fs::path file;
        // Compared as a whole with the message's first part, so a change of wording in the program
        // must be made here too.
        const char* line;       // UTF-8
        const char* technical;  // part of the text after the blank line
    };
    // The names often contradict the contents, as with the PDF called list.csv, so the line must
    // come from the bytes. Four cases reach "no data" by different ways: no bytes, a byte-order
    // mark alone, separators alone, and a workbook whose one cell is empty. The PNG header is
    // given its length of 16 because it contains NULs.
    const Case cases[] = {
        {Write("feed.xls", feed), "這不是試算表檔案（看來是 XML 資料）：請向廠商要試算表（.xls、.xlsx）或 .csv 檔案",
         "not a spreadsheet file (XML data that is no workbook)"},
        {Write("list.csv", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n%%EOF\n"),
         "這不是試算表檔案（看來是 PDF）：請向廠商要試算表（.xls、.xlsx）或 .csv 檔案",
         "not a spreadsheet file (a PDF document)"},
        {Write("photo.xls", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)),
         "這不是試算表檔案（看來是 PNG 圖片）：請向廠商要試算表（.xls、.xlsx）或 .csv 檔案",
         "no known spreadsheet or text format"},
        {Write("empty.csv", ""), "來源檔沒有任何資料", "the file holds no cell with a value"},
        {Write("bom.csv", "\xEF\xBB\xBF"), "來源檔沒有任何資料", "the file holds no cell with a value"},
        {Write("commas.csv", ",,,\r\n,,\r\n"), "來源檔沒有任何資料", "the file holds no cell with a value"},
        {Write("blank.xlsx", OneCellXlsx("")), "來源檔沒有任何資料", "the file holds no cell with a value"},
        {Write("damaged.xlsx", std::string("PK\x03\x04", 4) + std::string(200, '\x11')),
         "這個檔案已損壞，無法讀取：請向廠商要一份新的檔案", "damaged"},
        {dir_ / "not-there.xls", "無法開啟這個檔案：請確認它存在且是一般檔案，再重新選擇", "Cannot open file"},
        {sparse, "這個檔案太大，無法讀取：請把資料分成幾個較小的檔案", "the file is larger than 512 MB"},
    };
    for (const Case& c : cases) {
        // FailedRead reports failures from its own lines; the trace adds which file was being
        // read.
        SCOPED_TRACE(c.file.filename().string());
        const std::string message = FailedRead(c.file);
        const std::size_t blank = message.find("\n\n");
        // Has to be fatal: with npos the sum `blank + 2` below would wrap round to 1 and the
        // checks would run on the wrong text.
        ASSERT_NE(blank, std::string::npos) << message;
        // The message is in code page 950 and the expected line in UTF-8, so the first part is
        // converted before they are compared.
        EXPECT_EQ(core::cp950::ToUtf8(message.substr(0, blank)), c.line);
        const std::string technical = message.substr(blank + 2);
        EXPECT_NE(technical.find(c.technical), std::string::npos) << technical;
        EXPECT_NE(technical.find(c.file.string()), std::string::npos) << technical;
    }
    EXPECT_FALSE(SofficeRan()) << "a file that holds no sheet was handed to LibreOffice";
}

// Tests the routing alone: the bytes must be recognised and passed on, and the failure that
// follows must be reported as such. It needs no LibreOffice installed.
TEST_F(FileGateTest, FormatsLibreOfficeReadsGoToIt) {
    StandInSoffice();  // it fails every conversion
    // A valid OLE2 container whose one stream is not a workbook, so the container's signature
    // alone must not send it to the .xls reader for good.
    const auto noWorkbook = xlsfixture::MakeOle2({{"QuattroPro", std::string(600, 'q')}}).bytes;
    // Two records, each a type and a length before its data: a BOF with 6 bytes, which are the
    // three values after it, and an EOF with none.
    const std::string excel4 = U16(0x0409) + U16(6) + U16(0) + U16(0x0010) + U16(0) + U16(0x000A) + U16(0);
    const std::string document =
        zip_formats::MakeZip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<document/>"}});
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"letter.xls", "{\\rtf1\\ansi x}"},
        {"goods.dbf", Dbase({"apple", "pear"})},
        {"goods.wk1", Lotus()},
        {"goods.xls", excel4},
        {"quattro.xls", noWorkbook},
        {"letter.docx", document},
        {"flat.fods",
         "<?xml version=\"1.0\"?><office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"/>"},
    };
    for (const Case& c : cases) {
        // Clears the mark of the case before, so each format has to prove its own run. Removing a
        // file that is not there is no error, which covers the first pass.
        fs::remove(dir_ / "runs");
        const std::string message = FailedRead(Write(c.name, c.bytes));
        EXPECT_TRUE(SofficeRan()) << c.name;
        EXPECT_NE(message.find("neither this program nor LibreOffice can read it"), std::string::npos)
            << c.name << ": " << message;
    }
}

TEST_F(FileGateTest, ASheetLibreOfficeCouldOnlyImportAsTextIsRefused) {
    StandInSoffice();
    // In a workbook's text _x0001_ and _x0000_ are escapes for control characters, which is what a
    // binary file leaves in a cell when it is imported as text.
    Write("converted", OneCellXlsx("a_x0001_b_x0000_"));
    // The first 10 bytes are the whole 6-byte BOF record and the 4-byte header of the label
    // record. The file thus still looks like Lotus and goes to LibreOffice, but its cells are
    // rubbish.
    const std::string message = FailedRead(Write("damaged.wk1", Lotus().substr(0, 10) + std::string(300, '\x01')));
    EXPECT_TRUE(SofficeRan());
    EXPECT_NE(message.find("LibreOffice read it only as plain text"), std::string::npos) << message;

    // A sheet of ordinary text cells comes through.
    Write("converted", OneCellXlsx("name\ttab"));
    // A tab is a control character too, yet common in real cells, so it must not trigger the
    // refusal. The Lotus file itself has just "name" in A1; the longer text can only have come
    // from the converted workbook.
    sheet::SourceGrid grid;
    sheet::ReadSheet(Write("goods.wk1", Lotus()), grid);
    EXPECT_EQ(grid.Cell(0, 0), "name\ttab");
}

TEST_F(FileGateTest, LibreOfficeReadsRtfAndLotusFiles) {
    if (!HaveSoffice()) GTEST_SKIP() << "soffice is not on PATH";
    // Each row sets its two right cell edges with \cellx, then ends its cells with \cell and
    // itself with \row; the expected grid has the same two rows of two cells.
    const std::string rtf =
        "{\\rtf1\\ansi{\\trowd\\cellx2000\\cellx4000 name\\cell price\\cell\\row"
        "\\trowd\\cellx2000\\cellx4000 apple\\cell 12.5\\cell\\row}}";
    const struct {
        const char* name;
        std::string bytes;
        const char* grid;
    } cases[] = {
        {"goods.rtf", rtf, "name|price\napple|12.5"},
        {"goods.wk1", Lotus(), "name|12.5"},
    };
    // Unlike the tests above, this one runs the real conversion, so it also checks that the
    // hand-made Lotus bytes are a file LibreOffice accepts.
    for (const auto& c : cases) {
        sheet::SourceGrid grid;
        sheet::ReadSheet(Write(c.name, c.bytes), grid);
        EXPECT_EQ(zip_formats::GridText(grid), c.grid) << c.name;
    }
}

TEST(FormatDetection, FindsTheFormatBehindWhatUsedToHideIt) {
    // A search for the first ']' or '>' would end the doctype too early: both occur in a comment
    // and in an entity's value. The values also hold the other kind of quote, so the scan must
    // remember which quote opened a string.
    const std::string dtdWorkbook =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE Workbook [\n"
        "  <!-- a ']' and a '>' in a comment -->\n"
        "  <!ENTITY shop \"Shop's ] > name\">\n"
        "  <!ENTITY quoted '\"x\"'>\n"
        "]>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet/></Workbook>\n";
    std::string utf16;  // UTF-16 without a byte-order mark: a NUL on every other byte
    // The low byte comes first, so 'A' becomes 41 00. Adding a NUL is a correct conversion here
    // only because the text is plain ASCII.
    for (const char c : CsvWithNuls(200, 0)) utf16 += std::string(1, c) + '\0';
    // Detect is given the bytes and no file name. The stray-NUL pairs show that their density
    // decides: the text that is Unknown has one after each 200 bytes. The enlarged dBase has a
    // header that accounts for 65 + 6 + 1 = 72 bytes in a file of 9072. The short text needs its
    // length of 17, or the literal would end at the NUL.
    const struct {
        const char* what;
        std::string bytes;
        Format format;
    } cases[] = {
        {"SpreadsheetML with an internal DTD subset", dtdWorkbook, Format::SpreadsheetMl},
        {"text with 3 stray NULs", CsvWithNuls(300000, 2000000), Format::Text},
        {"text with a NUL in every 200 bytes", CsvWithNuls(2000, 200), Format::Unknown},
        // The text reader reads it (its NULs on one parity) and drops a stray NUL.
        {"UTF-16 without a byte-order mark", utf16, Format::Text},
        {"a short text with one stray NUL", std::string("Code,Name\nA1,x\0y\n", 17), Format::Text},
        {"RTF", "{\\rtf1 x}", Format::Rtf},
        {"dBase", Dbase({"apple"}), Format::Other},
        {"dBase whose header does not fit its size", Dbase({"apple"}) + std::string(9000, ' '), Format::Unknown},
        {"Lotus 1-2-3", Lotus(), Format::Other},
        {"the first 7 bytes of an OLE2 header", "\xD0\xCF\x11\xE0\xA1\xB1\x1A", Format::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(sheet::Detect(c.bytes), c.format) << c.what;
}

}  // namespace
