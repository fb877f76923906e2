/*
 * Matches the columns of PRODUCT with the declared fields of the staging table, then opens that
 * table. BindStagingTable runs the structure query, DescribeColumn turns each column descriptor
 * into a class and a kind name, and Agrees decides whether a field may take that column. Text
 * fields are narrowed before createDataSet, and rows the query returns are added afterwards
 * through a snapshot. The returned list also holds the columns that no field uses.
 */
#include "db/Staging.h"

#include "core/Error.h"
#include "core/Text.h"
#include "db/Fail.h"
#include "db/Query.h"

namespace db {

ColumnInfo DescribeColumn(const XSQLVAR& var) {
    ColumnInfo c;
    // The descriptor's name is counted, not null-terminated, so its length has to be passed.
    c.name.assign(var.aliasname, static_cast<std::size_t>(var.aliasname_length));
    // A negative scale means a decimal stored as a whole number: with scale -2, a stored 1234
    // stands for 12.34. Such columns are classed as Float whatever their integer size.
    const bool scaled = var.sqlscale < 0;
    // The lowest bit of sqltype only marks the column as nullable. Clearing it lets a nullable
    // VARCHAR, 449, match SQL_VARYING, 448.
    switch (var.sqltype & ~1) {
        case SQL_TEXT:
            c.cls = ColumnClass::Text;
            c.kindName = "FixedChar";
            c.width = var.sqllen;
            break;
        case SQL_VARYING:
            c.cls = ColumnClass::Text;
            c.kindName = "String";
            c.width = var.sqllen;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            c.cls = ColumnClass::Float;
            c.kindName = "Float";
            break;
        case SQL_SHORT:
            c.cls = scaled ? ColumnClass::Float : ColumnClass::Integer;
            c.kindName = scaled ? "BCD" : "Smallint";
            break;
        case SQL_LONG:
            c.cls = scaled ? ColumnClass::Float : ColumnClass::Integer;
            c.kindName = scaled ? "BCD" : "Integer";
            break;
        case SQL_INT64:
            // An unscaled 64-bit column gets class Other, which agrees with no field kind, so
            // binding a field to it fails.
            c.cls = scaled ? ColumnClass::Float : ColumnClass::Other;
            c.kindName = scaled ? "BCD" : "Largeint";
            break;
        // From here on cls keeps its default, Other; the kind name serves the mismatch message. A
        // type not listed stays "Unknown".
        case SQL_TIMESTAMP: c.kindName = "TimeStamp"; break;
        case SQL_TYPE_DATE: c.kindName = "Date"; break;
        case SQL_TYPE_TIME: c.kindName = "Time"; break;
        case SQL_BLOB: c.kindName = var.sqlsubtype == 1 ? "Memo" : "Blob"; break;
        case SQL_BOOLEAN: c.kindName = "Boolean"; break;
        case SQL_ARRAY: c.kindName = "Array"; break;
        default: break;
    }
    return c;
}

namespace {

bool Agrees(core::FieldKind kind, ColumnClass cls) {
    switch (kind) {
        case core::FieldKind::ftString: return cls == ColumnClass::Text;
        case core::FieldKind::ftFloat: return cls == ColumnClass::Float;
        case core::FieldKind::ftInteger: return cls == ColumnClass::Integer;
    }
    return false;
}

}  // namespace

std::vector<ColumnInfo> BindStagingTable(Connection& connection, core::Table& product) {
    Query structure(connection, "SQL_Product");
    structure.addLine(kStructureQuery);
    // DatabaseFailure derives from core::Error and must be caught first; in the other order its
    // cause and status codes would be lost.
    try {
        structure.open();
    } catch (const DatabaseFailure& e) {
        // The provider reports what went wrong inside it as an OLE failure; the
        // cause and the status codes stay for the start-up hint.
        throw DatabaseFailure(e.cause(), e.message(), e.address(), e.status(), core::ErrorKind::OleException);
    } catch (const core::Error& e) {
        throw core::Error(core::ErrorKind::OleException, e.message(), e.address());
    }

    std::vector<ColumnInfo> columns;
    columns.reserve(static_cast<std::size_t>(structure.columnCount()));
    for (int i = 0; i < structure.columnCount(); ++i) columns.push_back(DescribeColumn(structure.column(i)));

    // Maps each field index to its column index. An unmatched field throws, so no -1 is left when
    // the rows are read below.
    std::vector<int> bound(static_cast<std::size_t>(product.fieldCount()), -1);
    for (int f = 0; f < product.fieldCount(); ++f) {
        core::Field& field = product.field(f);
        int match = -1;
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (core::EqualsIgnoringAsciiCase(columns[c].name, field.name())) {
                match = static_cast<int>(c);
                break;
            }
        if (match < 0)
            FailNamed(product.name(), Cause::ProductColumns, "Field '" + field.displayLabel() + "' not found");
        const ColumnInfo& col = columns[static_cast<std::size_t>(match)];
        if (!Agrees(field.kind(), col.cls))
            FailNamed(product.name(), Cause::ProductColumns,
                      "Type mismatch for field '" + field.displayLabel() +
                          "', expecting: " + core::KindName(field.kind()) + " actual: " + col.kindName);
        // A field of 40 bytes on a column of 30 becomes 30, while on a column of 50 it stays 40.
        // This has to happen before createDataSet opens the table with these sizes.
        if (field.kind() == core::FieldKind::ftString && col.width < field.size()) product.setFieldSize(f, col.width);
        bound[static_cast<std::size_t>(f)] = match;
    }

    product.createDataSet();
    if (structure.isEmpty()) return columns;

    // Rows only come when PRODUCT holds rows without a PROD_ID (no key on it):
    // they enter the staging table as the packet holds them.
    core::Table::Snapshot snap = product.snapshot();
    // Values are placed in field order, not column order, with bound giving the column for each
    // field.
    for (; !structure.eof(); structure.next()) {
        std::vector<core::Value> row;
        for (int f = 0; f < product.fieldCount(); ++f) {
            const core::Field& field = product.field(f);
            const std::string column = columns[static_cast<std::size_t>(bound[static_cast<std::size_t>(f)])].name;
            // A null gets a default-built Value and skips the conversions, which would otherwise
            // treat it as text.
            if (structure.fieldIsNull(column)) {
                row.emplace_back();
                continue;
            }
            std::string text = structure.fieldText(column);
            switch (field.kind()) {
                // The column may be wider than the field, so the text is cut to the field's size.
                case core::FieldKind::ftString: row.emplace_back(core::Cut(text, field.size())); break;
                case core::FieldKind::ftFloat: row.emplace_back(core::ToNumber(text, 0)); break;
                case core::FieldKind::ftInteger: row.emplace_back(core::ToInteger(text, 0)); break;
            }
        }
        snap.rows.push_back(std::move(row));
    }
    // The collected rows go in together, on top of what the snapshot took from the newly opened
    // table.
    product.restore(snap);
    return columns;
}

}  // namespace db
