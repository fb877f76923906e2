#include "app/workbench/Templates.h"

#include "app/workbench/Columns.h"
#include "app/workbench/Texts.h"
#include "core/Text.h"

namespace workbench {

std::string Templates::TemplateFileName(const std::string& name) {
    if (name.empty()) return name;
    if (core::FindBytes(".cds", core::ToLowerAscii(name)) == 0) return name + ".cds";
    return name;
}

void Templates::saveTemplate(core::Prompts& prompts) {
    auto chosen = prompts.saveFileName({texts::kTemplateFilter, texts::kTemplateExtension, ""});
    if (!chosen) return;
    saveTemplateFile(*chosen);
}

void Templates::readTemplate(core::Prompts& prompts) {
    auto chosen = prompts.openFileName({texts::kTemplateFilter, texts::kTemplateExtension, ""});
    if (!chosen) return;
    readTemplateFile(*chosen);
}

std::string Templates::saveTemplateFile(const std::string& name) {
    std::string file = TemplateFileName(name);
    if (file.empty()) return file;
    state_.tables.dataMaping.saveToFile(std::filesystem::path(file));
    return file;
}

void Templates::readTemplateFile(const std::string& name) {
    if (!name.empty()) state_.tables.dataMaping.loadFromFile(std::filesystem::path(name));
    hideMappingColumns();
}

void Templates::hideMappingColumns() {
    // By position, as the grid's columns stand: for a template of this program
    // Tar_Col, Tar_FiledName and Src_Col. A foreign template with fewer fields
    // keeps what it has shown.
    core::Table& mapping = state_.tables.dataMaping;
    for (int index : {0, 1, 3})
        if (index < mapping.fieldCount()) mapping.field(index).setVisible(false);
    state_.notify(&WorkbenchObserver::columnVisibilityChanged, mapping);
}

}  // namespace workbench
