#include "app/workbench/ColumnMapping.h"

#include "app/workbench/Texts.h"

namespace workbench {

bool ColumnMapping::pairCurrentColumns(core::Prompts& prompts) {
    core::Table& targets = state_.tables.gridCol;
    core::Table& sources = state_.tables.gridCol2;
    core::Table& mapping = state_.tables.dataMaping;

    // A pair needs a source column: one without would make every conversion row
    // fail with no reason given.
    if (!sources.active() || sources.isEmpty()) {
        prompts.warning(texts::NoSourceSheet());
        return false;
    }
    const core::Value sno = targets.value(targets.fieldByName("SNO"));
    if (mapping.locate("Tar_Col", sno)) {
        prompts.warning(texts::FieldAlreadyPaired());
        return false;
    }

    // Every field is looked up before the append, so a mapping table whose fields
    // differ (a foreign template) fails without leaving a half-made pair behind.
    const core::Field& tarCol = mapping.fieldByName("Tar_Col");
    const core::Field& tarName = mapping.fieldByName(core::kTargetFieldNameField);
    const core::Field& tarLabel = mapping.fieldByName("Tar_DisplayName");
    const core::Field& srcCol = mapping.fieldByName("Src_Col");
    const core::Field& srcName = mapping.fieldByName(core::kSourceFieldNameField);
    const core::Value fileName = targets.value(targets.fieldByName("FileName"));
    const core::Value displayName = targets.value(targets.fieldByName("DisplayName"));
    const core::Value colNo = sources.value(sources.fieldByName("ColNo"));
    const core::Value colName = sources.value(sources.fieldByName("ColName"));

    mapping.append();
    try {
        mapping.setValue(tarCol, sno);
        mapping.setValue(tarName, fileName);
        mapping.setValue(tarLabel, displayName);
        mapping.setValue(srcCol, colNo);
        mapping.setValue(srcName, colName);
        mapping.post();
    } catch (...) {
        mapping.cancel();
        throw;
    }
    return true;
}

void ColumnMapping::deleteCurrentPair() { state_.tables.dataMaping.deleteRecord(); }

}  // namespace workbench
