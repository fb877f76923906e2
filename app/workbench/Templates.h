#pragma once
// Mapping templates (.cds files): the mapping table saved whole and read back, in
// the in-memory table's file form (the ClientDataSet data packet).
#include <string>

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
    // nothing.
    void readTemplate(core::Prompts& prompts);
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
