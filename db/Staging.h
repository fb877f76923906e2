#pragma once
// Binding the staging table CDS_PRODUCT to the database table PRODUCT.
//
// The structure query SQL_Product ("select  * from product where prod_id is
// null") gives the columns of PRODUCT; PROD_ID is the table's key, so it gives
// no rows and only the column description travels. Each declared staging field
// is bound by name (without regard to letter case) to a column of an agreeing
// kind, and a text field wider than its column is narrowed to the column's
// width in bytes.
//
// Kinds that agree:
//   ftString  - CHAR ("FixedChar") and VARCHAR ("String") columns;
//   ftFloat   - FLOAT and DOUBLE PRECISION ("Float") and NUMERIC/DECIMAL with a
//               scale, the currency columns ("BCD");
//   ftInteger - SMALLINT ("Smallint") and INTEGER ("Integer").
// Every other column reads as its kind name in the mismatch message: "Largeint"
// (BIGINT, and NUMERIC without scale stored as BIGINT), "Date", "Time",
// "TimeStamp", "Memo" (text BLOB), "Blob", "Boolean", "Array".
#include <string>
#include <vector>

#include "core/Table.h"
#include "db/Connection.h"

namespace db {

inline constexpr const char* kStructureQuery = "select  * from product where prod_id is null";

enum class ColumnClass { Text, Float, Integer, Other };

struct ColumnInfo {
    std::string name;
    ColumnClass cls = ColumnClass::Other;
    const char* kindName = "Unknown";
    int width = 0;  // text columns: bytes as the attachment delivers them
};

ColumnInfo DescribeColumn(const XSQLVAR& var);

// Binds `product` (closed, fields declared) and opens it with the rows of the
// structure query (none, as PROD_ID is the key). Throws core::Error:
//   EDatabaseError "CDS_PRODUCT: Field '<label>' not found"
//   EDatabaseError "CDS_PRODUCT: Type mismatch for field '<label>', expecting: <kind> actual: <kind>"
//   EOleException  the driver's or the server's message when the structure query fails.
// Returns the description of every PRODUCT column (the writer takes the widths of
// columns the staging table has no field for from it).
std::vector<ColumnInfo> BindStagingTable(Connection& connection, core::Table& product);

}  // namespace db
