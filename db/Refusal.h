#pragma once
// Why the database refused a statement, in the clerk's words: chosen from the
// codes of the client library's status vector (db::StatusCodes), never from the
// message text, which is the server's and follows the reason as it stands.
#include <string>

#include "db/Fail.h"

namespace db {

enum class Refusal {
    None,            // nothing this program can say more of
    OutOfRange,      // a number the column cannot hold
    Truncation,      // a text longer than its column
    Check,           // a CHECK constraint
    ForeignKey,      // a foreign key finds no row to refer to
    UniqueKey,       // a primary or unique key already holds the value
    UpdateConflict,  // another transaction changed the row since
    LockConflict,    // another transaction holds the row (waited for until the lock timeout)
    ReadOnly,        // the database (or its file) cannot be written
    ConnectionLost,  // the attachment is gone
    Unresponsive,    // the link did not answer and was closed (db::CancelWatcher)
    Cancelled,       // the user asked to stop while the statement ran or waited
};

Refusal ClassifyRefusal(const StatusCodes& codes);
// The kind of a failure thrown by the database layer (None for any other).
Refusal ClassifyRefusal(const std::exception& e);

// The lead of a refusal's text (CP950), without the row or the field:
//   "數值超出欄位範圍", "文字超過欄位寬度", "不符合資料庫的檢查條件 <name>",
//   "參照的資料不存在（<name>）", "商品編號或條碼已有商品使用（<name>）",
//   "這筆商品已被另一個程式修改", "另一個程式正在修改這筆商品，請稍後再試",
//   "資料庫是唯讀的，不能寫入", "與資料庫的連線中斷", "與資料庫的連線沒有回應",
//   "已取消"; empty for None. <name> is the constraint the server named.
std::string RefusalReason(const StatusCodes& codes);
// The same for a kind known otherwise; `name` the constraint, where it has one.
std::string ReasonText(Refusal kind, const std::string& name = {});

}  // namespace db
