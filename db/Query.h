#pragma once
// A query object (SQLQuery1, SQLQuery2): a statement put together line by line,
// its named parameters, and either a forward-only result or an execute.
//
// Every change of the lines closes the object, gives its prepared statement back
// to the connection's cache and rebuilds the parameter list from the whole text
// (see ParseStatement); parameters of the old list with the same name (without
// regard to letter case) pass their type, value and flags on to the new ones.
//
// Failures throw core::Error (EDatabaseError). Named ones carry the object's
// name in front:
//   "<name>: Parameter 'X' not found"
//   "<name>: Cursor not returned from Query"
//   "<name>: Cannot perform this operation on an open dataset"
//   "<name>: Field 'X' not found"
// others do not: "No value for parameter 'X'", "Missing query, table name or
// procedure name", "Unable to execute Query", and the driver's and the server's
// messages (DriverError.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/Connection.h"
#include "db/Params.h"

namespace db {

class Query {
public:
    Query(Connection& connection, std::string name);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& name() const { return name_; }
    Connection& connection() { return connection_; }

    // --- Lines ---
    void clearLines();
    void addLine(std::string_view line);
    // Makes `text` the query's one line, unless it is already: a statement whose
    // text stays from one use to the next keeps its prepared form.
    void setOneLine(std::string_view text);
    const std::vector<std::string>& lines() const { return lines_; }
    // The lines joined, each followed by CR LF.
    const std::string& text() const { return text_; }
    // The text sent to the server: markers replaced by "?".
    const std::string& sentText() const { return parsed_.sent; }

    // --- Parameters ---
    // With the parameter check on (the default), the parameter list is rebuilt
    // from the markers of the text at every change of the lines. Off, the text is
    // sent as it stands (its "?" placeholders are the server's) and the list is
    // the caller's: params() is bound in list order, one value per placeholder.
    // Statements whose own syntax uses colons (PSQL variables in an EXECUTE
    // BLOCK) need it off. Changing it closes the object.
    void setParamCheck(bool on);
    bool paramCheck() const { return paramCheck_; }
    std::vector<Param>& params() { return params_; }
    // The first parameter of that name, without regard to letter case.
    Param& paramByName(std::string_view name);

    // --- Result ---
    // Prepares, binds and runs the statement; its first row, if any, is current.
    // Does nothing when open already.
    void open();
    // Releases the result; the statement stays prepared.
    void close();
    bool active() const { return open_; }
    // Yes when the result has no (more) rows, and when the object is closed.
    bool isEmpty() const { return !open_ || !hasRow_; }
    bool eof() const { return !open_ || !hasRow_; }
    // Fetches the next row (at the end: eof).
    void next();
    // The text of a column of the current row (found without regard to letter
    // case); empty text for null and when there is no row.
    std::string fieldText(std::string_view column);
    // Whether the column of the current row is null (also when there is no row).
    bool fieldIsNull(std::string_view column);
    int columnCount() const;
    std::string columnName(int index) const;
    // The server's description of a result column (open objects only).
    const XSQLVAR& column(int index) const { return statement_->column(index); }

    // --- Execute ---
    // Prepares, binds and runs the statement in its own committed transaction;
    // a result, if any, is dropped. Returns the number of rows affected, or 0
    // with RowCount::NotAsked, which spares the server a question (one network
    // round trip) that a caller who ignores the count does not need.
    enum class RowCount { Asked, NotAsked };
    std::int64_t execute(RowCount count = RowCount::Asked);

    const std::string& lastMessage() const { return lastMessage_; }
    // The server's plan for the prepared statement (empty when not prepared).
    std::string plan();
    bool prepared() const { return statement_ != nullptr; }

private:
    void linesChanged(bool appended);
    void dropStatement();
    void ensurePrepared();
    void bindParams();
    // The input descriptions, with room for n markers.
    XSQLDA* inputFor(std::size_t n);
    // Describes marker i and puts its parameter's value into the input buffers.
    void bindParam(std::size_t i, XSQLVAR& var);
    void bindText(std::size_t i, XSQLVAR& var);
    void fetch();
    // The text of a fetched, non-null column, by its SQL type.
    std::string columnText(const XSQLVAR& v);
    std::string blobText(ISC_QUAD id);
    int columnIndex(std::string_view column) const;
    [[noreturn]] void failStatus(const ISC_STATUS* status);
    bool current() const;

    Connection& connection_;
    std::string name_;
    std::vector<std::string> lines_;
    std::string text_;
    ParsedStatement parsed_;
    std::vector<Param> params_;
    std::unordered_map<std::string, std::size_t> byName_;  // lower-case name -> first index
    std::size_t lastFound_ = static_cast<std::size_t>(-1);
    bool distinctKnown_ = false;                          // whether distinct_ holds for the present text
    bool distinct_ = false;                               // no two parameters share a name
    std::unordered_map<std::string, bool> distinctMemo_;  // text -> distinct
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // line + CR LF -> its markers
    std::unordered_map<std::string, ParsedStatement, TextHash, std::equal_to<>> lineMemo_;
    std::unique_ptr<Statement> statement_;
    bool paramCheck_ = true;
    bool open_ = false;
    bool hasRow_ = false;
    isc_tr_handle readTr_ = 0;
    std::uint64_t generation_ = 0;  // the connection's, when the cursor was opened
    // Values of the parameters as bound for the last run (kept alive while it runs).
    std::vector<char> inBuffer_;
    std::vector<short> inNull_;
    std::vector<std::string> inText_;
    std::string lastMessage_;
};

}  // namespace db
