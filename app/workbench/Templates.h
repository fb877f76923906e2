#pragma once
// Mapping templates (.cds files): the mapping table saved whole and read back, in
// the in-memory table's file form (the ClientDataSet data packet).
#include <filesystem>
#include <string>
#include <vector>

#include "app/workbench/State.h"
#include "core/Prompts.h"

namespace workbench {

class Templates {
public:
    explicit Templates(State& state) : state_(state) {}

    // The name a template is saved under: ".cds" appended when ".cds" occurs
    // nowhere in the name, letter case aside (abc -> abc.cds, abc.CDS and
    // a.cds.old stay). An empty name stays empty.
    static std::string TemplateFileName(const std::string& name);

    // Save dialog (texts::kTemplateFilter, extension "cds"), then saveTemplateFile().
    // Cancel: nothing.
    void saveTemplate(core::Prompts& prompts);
    // Open dialog (same filter and extension), then readTemplateFile(). Cancel:
    // nothing. Then the titles check: when a pair's Src_FiledName is not the
    // title now at its Src_Col (the supplier moved or inserted a column), a box
    // lists them and asks "依標題重新對應?"; Yes moves each such pair to the one
    // column whose title is its Src_FiledName, and names those it could not move;
    // No keeps the pairs as read.
    void readTemplate(core::Prompts& prompts);
    // The folder whose templates teach the suggestion further names (the folder
    // of the last template read or saved, until the next one is).
    void setFolder(const std::filesystem::path& folder) { state_.templateFolder = folder; }
    // A pair whose source title differs from the sheet's title at its column.
    struct TitleMismatch {
        int record = -1;       // in the mapping table
        std::string title;     // its Src_FiledName (CP950)
        int column = -1;       // its Src_Col (-1: none)
        std::string now;       // the title now at that column ("" when there is none)
        int titleColumn = -1;  // the one column whose title is `title` (-1: none, or several)
        std::string text;      // "「定價」原在第 4 欄，現在第 4 欄是「規格」…" (CP950)
    };
    // The pairs of the mapping table whose Src_FiledName is not the title at their
    // Src_Col in the source-column list (both cut to ColName's 50 bytes). Nothing
    // when no sheet has been read or the table is not a mapping table.
    std::vector<TitleMismatch> titleMismatches() const;
    // Moves each mismatch with a titleColumn to it (Src_Col); returns those left.
    std::vector<TitleMismatch> repairByTitle(const std::vector<TitleMismatch>& mismatches);
    // Writes the mapping table to TemplateFileName(name), replacing the file
    // atomically; an empty name writes nothing. Returns the name written.
    std::string saveTemplateFile(const std::string& name);
    // Replaces the mapping table with the file's fields and records (no check that
    // they are the mapping table's: a differing template loads unchanged and the
    // conversions fail on the missing field), then hides columns 0, 1 and 3 again.
    // A file that cannot be read throws and leaves the table open with its pairs.
    // An empty name does nothing but hide the columns.
    void readTemplateFile(const std::string& name);

private:
    void hideMappingColumns();

    State& state_;
};

}  // namespace workbench
