/*
 * Measures each template file of a folder against the titles of one sheet and sorts the useful
 * ones into those that fit completely and those that fit in part. Both sides are reduced to folded
 * keys kept in sets, so repeated titles and column positions do not count. A file that cannot be
 * read as a template becomes a warning, and the search goes on with the next one.
 */
#include "app/workbench/TemplateFinding.h"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

#include "app/workbench/PairSuggestion.h"
#include "app/workbench/Texts.h"
#include "core/Cp950.h"
#include "core/Error.h"
#include "core/Table.h"
#include "core/Text.h"
#include "core/WorkingTables.h"

namespace workbench {

namespace fs = std::filesystem;

namespace {
constexpr std::uintmax_t kMaxFoundTemplateBytes = 1u << 20;
}  // namespace

TemplateSearch FindTemplates(const fs::path& folder, const std::vector<std::string>& titles) {
    TemplateSearch search;
    std::set<std::u32string> row;
    for (const std::string& t : titles)
        if (std::u32string key = FoldedTitle(t); !key.empty()) row.insert(std::move(key));
    // Without a comparable title no file is opened, and the division by row.size() below never
    // meets zero.
    if (row.empty()) return search;

    const std::vector<fs::path> files = TemplateFilesIn(folder);

    for (const fs::path& file : files) {
        TemplateFit fit;
        fit.file = file;
        try {
            // A mapping template holds a pair per staging field: a few kilobytes.
            // A large file is no template of ours, and is not read on every sheet.
            std::error_code sizeEc;
            if (const std::uintmax_t size = fs::file_size(file, sizeEc); !sizeEc && size > kMaxFoundTemplateBytes)
                throw core::Error(core::ErrorKind::Exception, core::Big5("檔案太大，不是關聯設定檔"));
            core::Table t(core::kMappingTableName);
            t.loadFromFile(file);
            const core::Field* source = t.active() ? t.findField(core::kSourceFieldNameField) : nullptr;
            if (source == nullptr || t.findField("Src_Col") == nullptr)
                throw core::Error(core::ErrorKind::Exception, core::Big5("不是關聯設定檔"));
            // Titles holding "?" share one key, so only the first of them lands in missing. It
            // does not raise titles, yet it keeps fits() false.
            std::set<std::u32string> seen;
            for (int r = 0; r < t.recordCount(); ++r) {
                const std::string title = core::TrimEnds(t.textAt(r, source->index()));
                if (title.empty()) continue;
                // "?" stands for characters the code page lacks: such a title
                // matches nothing, so the template cannot be known by it.
                const std::u32string key =
                    title.find('?') == std::string::npos ? FoldedTitle(core::cp950::ToUtf8(title)) : U"?";
                if (key.empty() || !seen.insert(key).second) continue;
                if (key != U"?") ++fit.titles;
                if (row.count(key) != 0)
                    ++fit.matched;
                else
                    fit.missing.push_back(title);
            }
        } catch (const std::exception& e) {
            search.warnings.push_back(texts::TemplateSkipped(core::cp950::FromPath(file.filename()), e.what()));
            continue;
        }
        if (fit.matched == 0) continue;
        // Six matched titles in a sheet with eight different ones give 0.75. The divisor is the
        // same for every file, so equal matches give exactly equal shares, which tied() compares
        // with ==.
        fit.share = static_cast<double>(fit.matched) / static_cast<double>(row.size());
        (fit.fits() ? search.fitting : search.almost).push_back(std::move(fit));
    }
    // Being stable, the sort leaves equal shares in the order TemplateFilesIn gave, and tied()
    // needs the two best in front.
    std::stable_sort(search.fitting.begin(), search.fitting.end(),
                     [](const TemplateFit& a, const TemplateFit& b) { return a.share > b.share; });
    std::stable_sort(search.almost.begin(), search.almost.end(),
                     [](const TemplateFit& a, const TemplateFit& b) { return a.matched > b.matched; });
    return search;
}

}  // namespace workbench
