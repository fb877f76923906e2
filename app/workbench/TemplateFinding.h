#pragma once
// The supplier's template found by its titles: the templates of a folder whose
// titles (Src_FiledName) all appear in the sheet's title row, at any column, as
// the suggestion compares titles (FoldedTitle), best first by the share of the
// sheet's titles they cover.
#include <filesystem>
#include <string>
#include <vector>

namespace workbench {

struct TemplateFit {
    std::filesystem::path file;
    int titles = 0;   // the template's different titles that can be compared
    int matched = 0;  // of those, the ones in the title row
    // Of the title row's different non-empty titles, the share the template covers.
    double share = 0;
    // The template's titles the title row lacks (CP950), or holds only as "?"
    // (characters the code page lacks, which match nothing).
    std::vector<std::string> missing;
    bool fits() const { return titles > 0 && matched == titles && missing.empty(); }
};

struct TemplateSearch {
    std::vector<TemplateFit> fitting;  // best first; equal shares by file name
    // Templates with some of the titles but not all, most titles found first.
    std::vector<TemplateFit> almost;
    // A file of the folder that is no readable mapping template: skipped, named (CP950).
    std::vector<std::string> warnings;
    // The best fits when two or more share the best share: none of them is chosen.
    bool tied() const { return fitting.size() > 1 && fitting[0].share == fitting[1].share; }
};

// The *.cds files directly in `folder` (the extension in any letter case, not
// recursive, in name order, at most kMaxTemplateFiles of them, none larger than
// 1 MB, each read through core::Table::loadFromFile) measured against `titles`,
// the title row's texts as the suggestion reads them (UTF-8, one per column). A
// missing folder finds nothing.
TemplateSearch FindTemplates(const std::filesystem::path& folder, const std::vector<std::string>& titles);

}  // namespace workbench
