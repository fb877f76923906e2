/*
 * Turns query values into the numbers and text the server exchanges, and turns its dates, times
 * and scaled integers back. The parameter conversions lean on each other: AsBool and AsCurrency
 * fall back on AsDouble, which falls back on AsInt64 for integers and yes/no, so a change in
 * AsInt64 reaches all of them. AsText stands apart and uses ScaledText and MomentText. Nothing is
 * kept between calls; a value with no sensible target form ends in CastFailure, and unreadable
 * number text in ConvertFailure.
 */
#include "db/ValueConversion.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/Error.h"
#include "core/Locale.h"
#include "db/Fail.h"

namespace db {

namespace {

// --- Dates: Firebird counts days from 17 November 1858 and time in 1/10,000 s ---

// Day 0 of Firebird's ISC_DATE count (the Modified Julian Day epoch).
constexpr std::chrono::sys_days kFirebirdDayZero{std::chrono::year{1858} / std::chrono::November / 17};

}  // namespace

ISC_TIMESTAMP ToTimestamp(const core::Moment& t) {
    using namespace std::chrono;
    // Through year_month and whole days, so that a day beyond its month counts on
    // into the next one instead of being undefined.
    const year_month month = year{t.year} / January + months{t.month - 1};
    // Counts from the first of the month: 31 February 2023 is 1 February plus 30 days, so 3 March.
    const sys_days day = sys_days{month / 1} + days{t.day - 1};
    ISC_TIMESTAMP ts;
    ts.timestamp_date = static_cast<ISC_DATE>((day - kFirebirdDayZero).count());
    // 12:34:56.789 is 45,296 seconds, so 452,960,000 plus 7,890 gives 452,967,890.
    ts.timestamp_time = static_cast<ISC_TIME>(((t.hour * 60 + t.minute) * 60 + t.second) * 10000 + t.millisecond * 10);
    return ts;
}

void FromDate(ISC_DATE date, core::Moment& t) {
    using namespace std::chrono;
    // The count is signed, so a negative date gives a day before the epoch.
    const year_month_day ymd{kFirebirdDayZero + days{date}};
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

void FromTime(ISC_TIME time, core::Moment& t) {
    t.millisecond = static_cast<int>((time / 10) % 1000);
    unsigned s = time / 10000;
    t.second = static_cast<int>(s % 60);
    t.minute = static_cast<int>((s / 60) % 60);
    t.hour = static_cast<int>(s / 3600);
}

// --- Numbers as text ---

std::string ScaledText(std::int64_t value, int scale) {
    if (scale >= 0) {
        std::string s = std::to_string(value);
        // Zero stays "0" instead of growing to "000"; 12 with scale 2 becomes "1200".
        if (value != 0) s.append(static_cast<std::size_t>(scale), '0');
        return s;
    }
    const bool negative = value < 0;
    // Through unsigned arithmetic, so that the smallest value has a magnitude too.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    const auto places = static_cast<std::size_t>(-scale);
    // Pads until at least one digit is left for the whole part: 5 with scale -4 becomes "00005",
    // split into "0" and "0005".
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - places);
    std::string fraction = digits.substr(digits.size() - places);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // The sign is written separately because the whole part may be "0": -5 with scale -4 must read
    // -0.0005 with a point as separator.
    std::string s = negative ? "-" : "";
    s += whole;
    if (!fraction.empty()) {
        s += core::Locale().decimalSeparator;
        s += fraction;
    }
    return s;
}

std::string MomentText(const core::Moment& m, bool date, bool time) {
    std::string s;
    if (date) s = core::DateStamp(m);
    const bool midnight = m.hour == 0 && m.minute == 0 && m.second == 0 && m.millisecond == 0;
    // Without a date, midnight is still written; otherwise a time-only value would come out as
    // empty text.
    if (time && !(date && midnight)) {
        if (!s.empty()) s += ' ';
        s += core::TimeOfDayStamp(m);
    }
    return s;
}

[[noreturn]] void ConvertFailure(const std::string& text, const char* what) {
    Fail(core::ErrorKind::ConvertError, "'" + text + "' is not a valid " + what + " value");
}

const char* VariantTypeName(const ParamValue& v) {
    // The numbers are the positions of the alternatives in ParamValue, as is the range test in
    // AsDouble; reordering the variant means changing both.
    switch (v.index()) {
        case 0: return "Empty";
        case 1: return "Null";
        case 2: return "String";
        case 3: return "Smallint";
        case 4: return "Integer";
        case 5: return "Int64";
        case 6: return "Double";
        case 7: return "Boolean";
        case 8: return "Currency";
        case 9: return "Date";
    }
    return "Unknown";
}

[[noreturn]] void CastFailure(const ParamValue& v, const char* to) {
    Fail(core::ErrorKind::VariantTypeCastError,
         std::string("Could not convert variant of type (") + VariantTypeName(v) + ") into type (" + to + ")");
}

std::string AsText(const ParamValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* n = std::get_if<std::int16_t>(&v)) return std::to_string(*n);
    if (auto* n = std::get_if<std::int32_t>(&v)) return std::to_string(*n);
    if (auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    if (auto* d = std::get_if<double>(&v)) return core::FloatText(*d);
    if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
    if (auto* c = std::get_if<Currency>(&v)) return ScaledText(c->scaled, -4);
    if (auto* m = std::get_if<core::Moment>(&v)) return MomentText(*m, true, true);
    return {};
}

std::int64_t AsInt64(const ParamValue& v) {
    if (auto* n = std::get_if<std::int16_t>(&v)) return *n;
    if (auto* n = std::get_if<std::int32_t>(&v)) return *n;
    if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
    if (auto* b = std::get_if<bool>(&v)) return *b ? -1 : 0;
    if (auto* d = std::get_if<double>(&v)) {
        // Written as a negated "less than" so that NaN fails too. The bound lies just under 2^63,
        // which keeps the cast below defined.
        if (!(std::fabs(*d) < 9.2e18)) CastFailure(v, "Int64");
        // In the default rounding mode a tie goes to the even neighbour, so 2.5 gives 2, while a
        // currency of 2.5 gives 3 below.
        return static_cast<std::int64_t>(std::nearbyint(*d));
    }
    if (auto* c = std::get_if<Currency>(&v))
        return static_cast<std::int64_t>(std::llround(static_cast<double>(c->scaled) / 10000.0));
    if (auto* s = std::get_if<std::string>(&v)) {
        char* end = nullptr;
        // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
        // number.
        errno = 0;
        long long n = std::strtoll(s->c_str(), &end, 10);
        // Empty text needs its own test, since end then already points at the terminator. Leading
        // blanks are skipped by strtoll, but a trailing one is refused.
        if (s->empty() || *end != '\0' || errno == ERANGE) ConvertFailure(*s, "integer");
        return n;
    }
    CastFailure(v, "Integer");
}

std::int64_t InRange(std::int64_t n, std::int64_t lo, std::int64_t hi, const ParamValue& v, const char* to) {
    if (n < lo || n > hi) CastFailure(v, to);
    return n;
}

double AsDouble(const ParamValue& v) {
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* c = std::get_if<Currency>(&v)) return static_cast<double>(c->scaled) / 10000.0;
    if (auto* s = std::get_if<std::string>(&v)) {
        // NaN as the fallback marks unreadable text, which a fallback of 0 would confuse with a
        // real zero.
        double d = core::ToNumber(*s, std::numeric_limits<double>::quiet_NaN());
        if (std::isnan(d)) ConvertFailure(*s, "floating point");
        return d;
    }
    // Double, inside this range, has already returned above. True arrives as -1.0, so AsCurrency
    // makes it -10,000.
    if (v.index() >= 3 && v.index() <= 7) return static_cast<double>(AsInt64(v));
    CastFailure(v, "Double");
}

std::int64_t AsCurrency(const ParamValue& v) {
    if (auto* c = std::get_if<Currency>(&v)) return c->scaled;
    double d = AsDouble(v) * 10000.0;
    // The bound applies to the scaled value, so amounts from 920,000,000,000,000 units up are
    // refused, as is NaN.
    if (!(std::fabs(d) < 9.2e18)) CastFailure(v, "Currency");
    return static_cast<std::int64_t>(std::llround(d));
}

bool AsBool(const ParamValue& v) {
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* s = std::get_if<std::string>(&v)) {
        if (core::EqualsIgnoringAsciiCase(*s, "True")) return true;
        if (core::EqualsIgnoringAsciiCase(*s, "False")) return false;
        CastFailure(v, "Boolean");
    }
    // Nothing is rounded first: 0.4 is true here, although AsInt64 would make it 0. Text never
    // gets this far, so "1" is refused while the integer 1 is true.
    return AsDouble(v) != 0;
}

}  // namespace db
