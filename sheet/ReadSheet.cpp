// Reading a sheet file into the source grid: the file's bytes decide the reader
// (its name only gives the CSV reader its default separator); formats we do not
// read ourselves go through LibreOffice when it is installed, files of no known
// format nowhere.
#include "sheet/ReadSheet.h"

#include <exception>
#include <new>
#include <string>

#include "core/Error.h"
#include "sheet/FileBytes.h"
#include "sheet/FormatDetection.h"
#include "sheet/LibreOfficeFallback.h"
#include "sheet/Readers.h"
#include "sheet/SheetBuilder.h"

namespace sheet {

void ReadSheet(const std::filesystem::path& path, SourceGrid& grid) {
    // Failures of the file itself (missing, not a regular file, too large) name it
    // already.
    std::string bytes = ReadFileBytes(path);
    try {
        // The sheet goes into a new grid; only a read that succeeded replaces the
        // caller's grid, and nothing of the earlier sheet survives it.
        SourceGrid fresh;
        const Format format = Detect(bytes);
        if (format == Format::Html || format == Format::Rtf || format == Format::Other) {
            ReadWithLibreOffice(bytes, path, format, fresh);
        } else {
            SheetBuilder builder;
            switch (format) {
                case Format::Xls: ReadXls(bytes, builder); break;
                case Format::Xlsx: ReadXlsx(bytes, builder); break;
                case Format::Ods: ReadOds(bytes, builder); break;
                case Format::SpreadsheetMl: ReadSpreadsheetMl(bytes, builder); break;
                case Format::Text: ReadCsvInPlace(bytes, path.filename().string(), builder); break;
                case Format::Html:
                case Format::Rtf:
                case Format::Other:
                    break;  // LibreOffice's, above
                // LibreOffice would import any bytes as text: a program or a
                // picture under a sheet's name would become rows of bytes.
                case Format::Unknown:
                    throw core::Error(kSheetError, "not a spreadsheet file (no known spreadsheet or text format)");
            }
            std::string().swap(bytes);  // the file's bytes are not needed for the grid
            builder.finishInto(fresh);
        }
        grid.swap(fresh);
    } catch (const core::Error& e) {
        // The spreadsheet application's not-found message goes out as it is. Nothing
        // else raised in here names the file (detection, the readers and the
        // fallback do not know its name): it is named here, once.
        if (e.kind() == core::ErrorKind::AdvGridError) throw;
        throw core::Error(e.kind(), CannotRead(path) + e.message(), e.address());
    } catch (const std::bad_alloc&) {
        throw core::Error(kSheetError, CannotRead(path) + "not enough memory to hold the sheet");
    } catch (const std::exception& e) {
        throw core::Error(kSheetError, CannotRead(path) + e.what());
    }
}

}  // namespace sheet
