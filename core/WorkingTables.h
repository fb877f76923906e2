#pragma once
// The four working tables of the import and how three of them are built at start-up.
#include "core/Table.h"

namespace core {

// The mapping table's name and its two name fields, spelt as the users' existing
// template files spell them ("Filed", "Maping"). The table name and the field names
// are stored in every .cds file and read back by name, so the misspellings are the
// file format: correcting them would make every template already saved unreadable.
// Type them through these constants only.
inline constexpr const char* kMappingTableName = "CDS_DataMaping";
inline constexpr const char* kTargetFieldNameField = "Tar_FiledName";
inline constexpr const char* kSourceFieldNameField = "Src_FiledName";

struct WorkingTables {
    Table product{"CDS_PRODUCT"};         // staging product table
    Table gridCol{"CDS_GridCol"};         // target-field list
    Table gridCol2{"CDS_GridCol2"};       // source-column list
    Table dataMaping{kMappingTableName};  // mapping table (the template's content)
};

// Number of staging fields and their declared definitions, in position order.
inline constexpr int kStagingFieldCount = 15;

// Declares the staging table's 15 fields on a closed table (names, kinds, sizes,
// display labels, required flags); the database binding may narrow string sizes.
void DefineStagingFields(Table& product);
// Declares the fields and opens the staging table empty (no database present).
void CreateStagingTable(Table& product);

// Target-field list: SNO, FileName, DisplayName, ColumnWidth; one record per staging
// field (ColumnWidth = size * 10, 80 for sizes of 0), cursor on the first record.
void BuildTargetFieldList(Table& gridCol, const Table& product);
// Source-column list: ColNo, ColName (50), empty.
void CreateSourceColumnList(Table& gridCol2);
// Mapping table: Tar_Col, Tar_FiledName, Tar_DisplayName, Src_Col, Src_FiledName, empty.
void CreateMappingTable(Table& dataMaping);
// Defines the mapping table's five fields on a closed table (used by the above).
void DefineMappingFields(Table& dataMaping);

// The start-up order: target-field list, source-column list, mapping table.
void BuildWorkingTables(WorkingTables& tables);

}  // namespace core
