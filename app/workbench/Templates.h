#pragma once
// Mapping templates (.cds files): the mapping table saved whole and read back, in
// the in-memory table's file form (the ClientDataSet data packet).
#include <filesystem>
#include <string>
#include <vector>

#include "app/workbench/State.h"
#include "app/workbench/TemplateFinding.h"
#include "core/Prompts.h"

namespace workbench {

class Templates {
public:
    explicit Templates(State& state) : state_(state) {}

    // The name a template is saved under: ".cds" appended when ".cds" occurs
    // nowhere in the name, letter case aside (abc -> abc.cds, abc.CDS and
    // a.cds.old stay). An empty name stays empty.
    static std::string TemplateFileName(const std::string& name);
    // The name the save dialog proposes for the template of the sheet file
    // `sourcePath` (file-system text): its file name without the extension and
    // without a date at its end ("宏達報價" from "宏達報價-2026-12.xlsx" or
    // "宏達報價_20261201.xls"); empty for no path.
    static std::string DefaultTemplateName(const std::string& sourcePath);

    // Save dialog (texts::kTemplateFilter, extension "cds"), then saveTemplateFile().
    // Cancel: nothing.
    void saveTemplate(core::Prompts& prompts);
    // Open dialog (same filter and extension), then readTemplateFile(). Cancel:
    // nothing. Pairs naming no staging field are named in one warning. Then the title row is moved up to the first row
    // above it that holds every title of the template (a row of titles the vocabulary does not know is no banner to
    // pass over), and checkTitles().
    void readTemplate(core::Prompts& prompts);
    // The titles check, after a template is read and when a sheet is read while
    // the mapping table has pairs. When none of the pairs' titles is among the
    // sheet's titles: "這份表格的欄位標題與目前的關聯都不相符，是否清除關聯?", Yes
    // empties the mapping table. Otherwise, when titleMismatches() finds any, a
    // box lists them and asks "依標題重新對應?"; Yes moves each moved title's pairs
    // to its one column (repairByTitle) and names those it could not move; No
    // keeps the pairs as read. Nothing to say: no box.
    void checkTitles(core::Prompts& prompts);
    // The folder whose templates teach the suggestion further names (the folder
    // of the last template read or saved, until the next one is).
    void setFolder(const std::filesystem::path& folder) { state_.templateFolder = folder; }
    // Pairs whose source title is not, or not alone, at their Src_Col in the
    // sheet: one per title and column, naming every field paired with it. Titles
    // compare as the suggestion compares them (FoldedTitle: trimmed, full- and
    // half-width forms and bracket forms alike); a title holding "?" (a character
    // the code page lacks, as templates saved from such sheets hold it) matches
    // nothing.
    struct TitleMismatch {
        enum class Kind {
            Moved,        // the title is in one other column (titleColumn)
            Missing,      // the sheet has no column of that title
            Duplicated,   // two or more columns have it (titleColumns): never moved on a guess
            Unmatchable,  // the template's title holds "?": "無法比對"
            NoColumn,     // the pair has no Src_Col
        };
        Kind kind = Kind::Missing;
        std::vector<int> records;         // in the mapping table
        std::string title;                // the pairs' Src_FiledName (CP950)
        std::vector<std::string> fields;  // their Tar_DisplayName (CP950)
        int column = -1;                  // their Src_Col (-1: none)
        std::string now;                  // the title now at that column ("" when there is none)
        int titleColumn = -1;             // Moved: the one column whose title is `title`
        std::vector<int> titleColumns;    // Duplicated: the columns whose title is `title`
        std::string text;  // "「售價」（門市售價、會員售價）原在第 8 欄，現在第 9 欄" (CP950)
    };
    // Nothing when no sheet has been read or the table is not a mapping table.
    std::vector<TitleMismatch> titleMismatches() const;
    // Moves the pairs of each Moved mismatch to its titleColumn (Src_Col);
    // returns the mismatches left.
    std::vector<TitleMismatch> repairByTitle(const std::vector<TitleMismatch>& mismatches);
    // True when the mapping table has pairs with titles that can be compared and
    // none of them is the title of any column of the sheet.
    bool noTitleMatches() const;
    // The first grid row above `row` whose cells hold every comparable title of
    // the mapping table (several titles at least, or the one there is); `row`
    // when there is none.
    int rowOfTemplateTitles(int row) const;
    // The Tar_FiledName of pairs that name no staging field, each once, in the
    // mapping table's order (readTemplate warns of them).
    std::vector<std::string> unknownTargetFields() const;
    // Writes the mapping table to TemplateFileName(name), replacing the file
    // atomically; an empty name writes nothing. Returns the name written. A name
    // that is a symbolic link is written through only when the link leads to a
    // template file; else it throws "「<name>」指向的不是設定檔，沒有覆寫" and
    // nothing is written.
    std::string saveTemplateFile(const std::string& name);
    // Replaces the mapping table with the file's fields and records (no check that
    // they are the mapping table's: a differing template loads unchanged and the
    // conversions fail on the missing field), then hides columns 0, 1 and 3 again.
    // A file that cannot be read throws and leaves the table open with its pairs.
    // An empty name does nothing but hide the columns.
    void readTemplateFile(const std::string& name);

    // The templates of the template folder (State::templateFolder) measured
    // against the title row of the sheet read (FindTemplates).
    TemplateSearch findTemplates() const;
    // Reads the template `file` (readTemplateFile), moves the title row to its
    // titles and re-pairs each moved title with its column (repairByTitle): its
    // titles are why it was chosen. Returns the mismatches left.
    std::vector<TitleMismatch> takeFittingTemplate(const std::filesystem::path& file);
    // After a read that left the mapping table empty: when one template fits best
    // (no tie), offers it (texts::TemplateFits); Yes takes it and says what the
    // re-pairing could not follow, No leaves the table empty. Broken templates of
    // the folder are named in one warning. True when a template was taken.
    bool offerFittingTemplate(core::Prompts& prompts);

private:
    void hideMappingColumns();
    // Moves the title row up to rowOfTemplateTitles (SheetLoading::setTitleRow).
    void titleRowFromTemplate();

    State& state_;
};

}  // namespace workbench
