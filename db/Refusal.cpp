/*
 * Turns the error codes of a failed database call into one Refusal kind and that kind into a short
 * Chinese text in Big5. ClassifyRefusal tests the codes in a fixed order and the first match
 * decides, since one failure can carry several codes. RefusalReason joins this with the constraint
 * name from the first text argument, while ReasonText also serves callers that already know the
 * kind.
 */
#include "db/Refusal.h"

#include <ibase.h>
#include <iberror.h>

#include <algorithm>

#include "core/Cp950.h"
#include "core/Text.h"
#include "db/FbClient.h"

namespace db {

namespace {

bool Has(const StatusCodes& c, std::intptr_t code) {
    return std::find(c.errors.begin(), c.errors.end(), code) != c.errors.end();
}

// The first text argument: the constraint a key or CHECK violation names.
std::string Constraint(const StatusCodes& c) { return c.texts.empty() ? std::string() : core::TrimEnds(c.texts[0]); }

}  // namespace

Refusal ClassifyRefusal(const StatusCodes& c) {
    // Tested before the codes, so an abandoned call counts as unresponsive even if it also reports
    // a lost connection.
    if (c.abandoned) return Refusal::Unresponsive;
    if (Has(c, isc_cancelled)) return Refusal::Cancelled;
    for (const std::intptr_t code : {isc_network_error, isc_net_read_err, isc_net_write_err, isc_lost_db_connection,
                                     isc_conn_lost, isc_att_shutdown, isc_shutdown})
        if (Has(c, code)) return Refusal::ConnectionLost;
    // An I/O error counts only together with the write error, as a failed read says nothing about
    // writing.
    if (Has(c, isc_read_only_database) || Has(c, isc_read_only_trans) ||
        (Has(c, isc_io_error) && Has(c, isc_io_write_err)))
        return Refusal::ReadOnly;
    // Stands before the lock test because Firebird reports an update conflict together with
    // isc_deadlock. For the same reason a deadlock code alone is not enough below.
    if (Has(c, isc_update_conflict)) return Refusal::UpdateConflict;
    if (Has(c, isc_lock_timeout) || Has(c, isc_lock_conflict) || (Has(c, isc_deadlock) && Has(c, isc_read_conflict)))
        return Refusal::LockConflict;
    if (Has(c, isc_unique_key_violation) || Has(c, isc_no_dup)) return Refusal::UniqueKey;
    if (Has(c, isc_foreign_key)) return Refusal::ForeignKey;
    if (Has(c, isc_check_constraint)) return Refusal::Check;
    if (Has(c, isc_string_truncation)) return Refusal::Truncation;
    if (Has(c, isc_numeric_out_of_range) || Has(c, isc_exception_integer_overflow) ||
        Has(c, isc_exception_float_overflow))
        return Refusal::OutOfRange;
    return Refusal::None;
}

Refusal ClassifyRefusal(const std::exception& e) {
    // The cast gives null for exceptions of other types, which then end as None.
    const auto* failure = dynamic_cast<const DatabaseFailure*>(&e);
    return failure ? ClassifyRefusal(failure->status()) : Refusal::None;
}

std::string RefusalReason(const StatusCodes& c) { return ReasonText(ClassifyRefusal(c), Constraint(c)); }

std::string ReasonText(Refusal kind, const std::string& name) {
    using core::Big5;
    // Without a name the brackets go too, so no empty pair shows.
    const std::string named = name.empty() ? std::string() : Big5("（") + name + Big5("）");
    switch (kind) {
        case Refusal::None: return {};
        case Refusal::OutOfRange: return Big5("數值超出欄位範圍");
        case Refusal::Truncation: return Big5("文字超過欄位寬度");
        case Refusal::Check: return Big5("不符合資料庫的檢查條件") + (name.empty() ? "" : " " + name);
        case Refusal::ForeignKey: return Big5("參照的資料不存在") + named;
        case Refusal::UniqueKey: return Big5("商品編號或條碼已有商品使用") + named;
        case Refusal::UpdateConflict: return Big5("這筆商品已被另一個程式修改");
        case Refusal::LockConflict: return Big5("另一個程式正在修改這筆商品，請稍後再試");
        case Refusal::ReadOnly: return Big5("資料庫是唯讀的，不能寫入");
        case Refusal::ConnectionLost: return Big5("與資料庫的連線中斷");
        case Refusal::Unresponsive: return Big5("與資料庫的連線沒有回應");
        case Refusal::Cancelled: return Big5("已取消");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace db
