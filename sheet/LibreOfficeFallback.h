#pragma once
// Formats we do not read ourselves (HTML tables, RTF, old or rare spreadsheet
// formats, known by their signatures: see Format) go through LibreOffice: `soffice` on PATH converts a private copy of
// the file to .xlsx, which the xlsx reader then reads. The conversion runs without a shell, with a profile of its own,
// and is ended when it outlasts its time limit (see SetLibreOfficeTimeLimit in ReadSheet.h).
#include <filesystem>
#include <string_view>

#include "sheet/FormatDetection.h"
#include "sheet/SourceGrid.h"

namespace sheet {

// Reads `bytes`, the content of the file at `path` (whose extension, unless it is a
// text one, is kept for LibreOffice's sake), as LibreOffice converts it, into
// `out`. Without soffice on PATH throws core::Error(AdvGridError, "Excel OLE server
// not found"); its own other failures throw core::Error(kSheetError) with messages
// that do not name the file (the caller does). A sheet whose cells hold control
// characters is refused: LibreOffice imports bytes it does not recognise as text,
// and what we send it is never text (text goes to our own reader).
void ReadWithLibreOffice(std::string_view bytes, const std::filesystem::path& path, Format format, SourceGrid& out);

}  // namespace sheet
