// Reading a sheet file into the source grid: the file's bytes decide the reader
// (its name only gives the CSV reader its default separator); formats we do not
// read ourselves go through LibreOffice when it is installed, files of no known
// format nowhere.
#include "sheet/ReadSheet.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/Cp950.h"
#include "core/Error.h"
#include "sheet/CellValues.h"
#include "sheet/FileBytes.h"
#include "sheet/FormatDetection.h"
#include "sheet/LibreOfficeFallback.h"
#include "sheet/Readers.h"
#include "sheet/Refusal.h"
#include "sheet/SheetBuilder.h"

namespace sheet {

namespace {

// The CP950 table of the readers' text conversion from UTF-8 (CellValues.h)
// takes some milliseconds to build at its first use; a helper builds it while the
// reader opens the file. Joined when the read ends, however it ends.
class TableWarmer {
public:
    TableWarmer() = default;
    void start() {
        try {
            helper_ = std::thread([] { Cp950TableInUse(); });
        } catch (const std::system_error&) {
            // No thread to be had: the table is built where it is first needed.
        }
    }
    ~TableWarmer() {
        if (helper_.joinable()) helper_.join();
    }
    TableWarmer(const TableWarmer&) = delete;
    TableWarmer& operator=(const TableWarmer&) = delete;

private:
    std::thread helper_;
};

// Whether a text file's first characters beyond ASCII read as UTF-8 (the text
// reader then converts it through the table); a CP950 file's Chinese mostly does
// not. A guess: it only decides whether the table is built ahead.
bool StartsAsUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 16);
    int seen = 0;
    for (std::size_t i = 0; i < n && seen < 16;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = p[i] >= 0xF0 ? 4 : p[i] >= 0xE0 ? 3 : p[i] >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
        ++seen;
    }
    return seen > 0;
}

}  // namespace

namespace {

// A refusal's message: the Chinese line its reason gives, a blank line, then the
// technical text.
core::Error Refused(core::ErrorKind kind, Refusal reason, std::string_view what, const std::string& technical,
                    const void* address = nullptr) {
    return core::Error(kind, RefusalLine(reason, what) + "\n\n" + technical, address);
}

Refusal ReasonOf(const core::Error& e, std::string& what) {
    if (const auto* r = dynamic_cast<const SheetRefusal*>(&e)) {
        what = r->kindOfFile();
        return r->reason();
    }
    return Refusal::Damaged;
}

}  // namespace

void ReadSheet(const std::filesystem::path& path, SourceGrid& grid) {
    TableWarmer warmer;
    std::string bytes;
    try {
        // Failures of the file itself (missing, not a regular file, too large) name
        // it already.
        bytes = ReadFileBytes(path);
    } catch (const SheetRefusal& e) {
        throw Refused(e.kind(), e.reason(), {}, e.message());
    }
    bool fallback = false;
    try {
        // The sheet goes into a new grid; only a read that succeeded replaces the
        // caller's grid, and nothing of the earlier sheet survives it.
        SourceGrid fresh;
        const Format format = Detect(bytes);
        // The XML formats are UTF-8 (or go through the converter whole).
        if (format == Format::Xlsx || format == Format::Ods || format == Format::SpreadsheetMl ||
            (format == Format::Text && StartsAsUtf8(bytes)))
            warmer.start();
        if (format == Format::Rtf || format == Format::Other) {
            fallback = true;
            ReadWithLibreOffice(bytes, path, format, fresh);
        } else {
            SheetBuilder builder;
            switch (format) {
                case Format::Xls: ReadXls(bytes, builder); break;
                case Format::Xlsx: ReadXlsx(bytes, builder); break;
                case Format::Ods: ReadOds(bytes, builder); break;
                case Format::SpreadsheetMl: ReadSpreadsheetMl(bytes, builder); break;
                case Format::Text: ReadCsvInPlace(bytes, path.filename().string(), builder); break;
                case Format::Html: ReadHtml(bytes, builder); break;
                case Format::Rtf:
                case Format::Other:
                    break;  // LibreOffice's, above
                // LibreOffice would import any bytes as text: a program or a
                // picture under a sheet's name would become rows of bytes, a PDF or
                // an XML feed one row per line.
                case Format::NotASheet:
                case Format::Unknown: {
                    const OtherFileKind kind = KindOfOtherFile(bytes);
                    throw SheetRefusal(Refusal::NotASheet,
                                       format == Format::Unknown || kind.technical.empty()
                                           ? std::string("not a spreadsheet file (no known spreadsheet or text format)")
                                           : "not a spreadsheet file (" + std::string(kind.technical) + ")",
                                       kind.name);
                }
            }
            std::string().swap(bytes);  // the file's bytes are not needed for the grid
            builder.finishInto(fresh);
        }
        // An empty file, a byte-order mark alone, a sheet without cells: nothing
        // to pair or convert, and no grid to show as if it had been read.
        if (!fresh.HasText()) throw SheetRefusal(Refusal::Empty, "the file holds no cell with a value");
        grid.swap(fresh);
    } catch (const core::Error& e) {
        // The spreadsheet application's not-found message goes out as it is. Nothing
        // else raised in here names the file (detection, the readers and the
        // fallback do not know its name): it is named here, once.
        if (e.kind() == core::ErrorKind::AdvGridError) throw;
        std::string what;
        Refusal reason = ReasonOf(e, what);
        if (fallback && reason == Refusal::Damaged) reason = Refusal::Fallback;
        throw Refused(e.kind(), reason, what, CannotRead(path) + e.message(), e.address());
    } catch (const std::bad_alloc&) {
        throw Refused(kSheetError, Refusal::Memory, {}, CannotRead(path) + "not enough memory to hold the sheet");
    } catch (const std::exception& e) {
        throw Refused(kSheetError, Refusal::Damaged, {}, CannotRead(path) + e.what());
    }
}

}  // namespace sheet
