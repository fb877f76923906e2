/*
 * Declares the columns of the import's working tables and fills the one list that can be derived
 * from them. A constant array drives the staging table's definitions, and the target-field list is
 * then read back from that table, not from the array, so the staging fields must be declared
 * first. The source-column list and the mapping table depend on neither and start without records.
 */
#include "core/WorkingTables.h"

#include "core/Cp950.h"

namespace core {

namespace {

// The array's order is a contract: moving an entry renumbers that field for the target list and
// for mappings that refer to it. The array bound must equal the number of entries, since a surplus
// slot would hold a null label, which the declaring loop dereferences.
struct StagingField {
    const char* name;
    FieldKind kind;
    int size;
    const char* label;  // UTF-8; empty: the field name is shown
    bool required;
};

// Position = the field's number in the target-field list and the mapping table.
constexpr StagingField kStagingFields[kStagingFieldCount] = {
    {"PROD_ID", FieldKind::ftString, 20, "商品編號", true},
    {"PROD_BARCODE", FieldKind::ftString, 20, "商品條碼", false},
    {"PROD_NAME", FieldKind::ftString, 50, "商品名稱", false},
    {"PROD_SCALE", FieldKind::ftString, 30, "", false},
    {"SALE_PRICE", FieldKind::ftFloat, 0, "市價", false},
    {"PSALE_PRICE", FieldKind::ftFloat, 0, "門市售價", true},
    {"VIP_PRICE", FieldKind::ftFloat, 0, "會員售價", true},
    {"PROVIDER_ID", FieldKind::ftString, 10, "廠商代號", false},
    {"UNITNAME", FieldKind::ftString, 10, "基本單位", false},
    {"FIRST_COST", FieldKind::ftFloat, 0, "期初成本", false},
    {"PD_ITEMID", FieldKind::ftString, 10, "類別代號", false},
    {"PUBLISHER", FieldKind::ftString, 50, "出版公司", false},
    {"AUTHOR", FieldKind::ftString, 50, "作者", false},
    {"RENDER", FieldKind::ftString, 20, "譯者", false},
    {"PROD_ID2", FieldKind::ftString, 20, "第二代碼", false},
};

}  // namespace

void DefineStagingFields(Table& product) {
    product.clearFields();
    for (const auto& d : kStagingFields) {
        Field& f = product.addField(d.name, d.kind, d.size);
        if (*d.label) f.setDisplayLabel(Big5(d.label));
        f.setRequired(d.required);
    }
}

// Unlike the other builders, this one does not close the table first, so the caller must pass it
// closed.
void CreateStagingTable(Table& product) {
    DefineStagingFields(product);
    product.createDataSet();
}

void BuildTargetFieldList(Table& gridCol, const Table& product) {
    gridCol.close();
    gridCol.clearFields();
    gridCol.addField("SNO", FieldKind::ftInteger);
    gridCol.addField("FileName", FieldKind::ftString, 50);
    gridCol.addField("DisplayName", FieldKind::ftString, 50);
    gridCol.addField("ColumnWidth", FieldKind::ftInteger);
    gridCol.createDataSet();
    // These positions follow the order of the addField calls above; reordering those means
    // changing the numbers here too.
    const Field& sno = gridCol.field(0);
    const Field& fileName = gridCol.field(1);
    const Field& displayName = gridCol.field(2);
    const Field& columnWidth = gridCol.field(3);
    for (int p = 0; p < product.fieldCount(); ++p) {
        const Field& f = product.field(p);
        gridCol.append();
        // Numbering starts at 0, so PROD_ID gets 0 and PROD_ID2 gets 14.
        gridCol.setInteger(sno, p);
        gridCol.setString(fileName, f.name());
        gridCol.setString(displayName, f.displayLabel());
        // Uses the table's current size, so a narrowed field gets a narrower column: PROD_NAME at
        // 50 gives 500, at 30 it gives 300.
        gridCol.setInteger(columnWidth, f.size() == 0 ? 80 : f.size() * 10);
        gridCol.post();
    }
    gridCol.first();
}

void CreateSourceColumnList(Table& gridCol2) {
    gridCol2.close();
    gridCol2.clearFields();
    gridCol2.addField("ColNo", FieldKind::ftInteger);
    gridCol2.addField("ColName", FieldKind::ftString, 50);
    gridCol2.createDataSet();
}

// Kept apart from opening the table, so the layout can be declared without creating a data set.
void DefineMappingFields(Table& dataMaping) {
    dataMaping.clearFields();
    dataMaping.addField("Tar_Col", FieldKind::ftInteger);
    dataMaping.addField(kTargetFieldNameField, FieldKind::ftString, 50);
    dataMaping.addField("Tar_DisplayName", FieldKind::ftString, 50);
    dataMaping.addField("Src_Col", FieldKind::ftInteger);
    dataMaping.addField(kSourceFieldNameField, FieldKind::ftString, 50);
}

void CreateMappingTable(Table& dataMaping) {
    dataMaping.close();
    DefineMappingFields(dataMaping);
    dataMaping.createDataSet();
}

// Expects the product fields to be declared already; with none, the target-field list comes out
// empty.
void BuildWorkingTables(WorkingTables& tables) {
    BuildTargetFieldList(tables.gridCol, tables.product);
    CreateSourceColumnList(tables.gridCol2);
    CreateMappingTable(tables.dataMaping);
}

}  // namespace core
