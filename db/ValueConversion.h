#pragma once
// The conversions between the values of the query objects and the forms of the
// server: Firebird's dates and times, exact and scaled numbers as text, and a
// parameter's value in the form its data type asks for.
//
// Firebird counts dates in days (ISC_DATE) and times of day in 1/10,000 s
// (ISC_TIME); a timestamp is the two together. The calendar is the proleptic
// Gregorian one of std::chrono (no time zones); day 0 is the server's, 1858-11-17.
//
// Failures throw core::Error, with exactly these messages:
//   ConvertError:         "'<text>' is not a valid <what> value"
//   VariantTypeCastError: "Could not convert variant of type (<from>) into type (<to>)"
// where <from> is VariantTypeName of the value.
#include <ibase.h>

#include <cstdint>
#include <string>

#include "core/Text.h"
#include "db/Params.h"

namespace db {

// --- Dates and times ---

// The moment's day in the day count of FromDate, and its time of day from hour,
// minute, second and millisecond. Nothing is checked: a day beyond its month
// counts on into the next one, a month outside 1 to 12 into the years around.
ISC_TIMESTAMP ToTimestamp(const core::Moment& t);
// Sets year, month and day of t; its time of day stays as it is.
void FromDate(ISC_DATE date, core::Moment& t);
// Sets hour, minute, second and millisecond of t (tenths of a millisecond are
// dropped); its date stays as it is.
void FromTime(ISC_TIME time, core::Moment& t);

// --- Values as text ---

// An exact decimal with `scale` (<= 0) digits after the locale's separator,
// trailing zeros of the fraction dropped (and the separator with them when none
// remain). A positive scale appends that many zeros to a value other than 0.
std::string ScaledText(std::int64_t value, int scale);
// The date as core::DateStamp, the time of day as core::TimeOfDayStamp, a blank
// between them; with the date, a time of midnight is left out. Milliseconds are
// never shown.
std::string MomentText(const core::Moment& m, bool date, bool time);

// --- Parameter values ---

// The name of the value's kind: "Empty", "Null", "String", "Smallint",
// "Integer", "Int64", "Double", "Boolean", "Currency", "Date".
const char* VariantTypeName(const ParamValue& v);
// Throws VariantTypeCastError: "Could not convert variant of type (<kind of v>)
// into type (<to>)".
[[noreturn]] void CastFailure(const ParamValue& v, const char* to);
// Throws ConvertError: "'<text>' is not a valid <what> value".
[[noreturn]] void ConvertFailure(const std::string& text, const char* what);

// A parameter's value in the form its data type asks for.
//
// Text as it is; integers in decimal; a double as core::FloatText; "True" or
// "False"; currency with four decimals as ScaledText; a moment as MomentText with
// date and time. Empty and null give empty text. Never fails.
std::string AsText(const ParamValue& v);
// Integers as they are; true -1, false 0; a double rounded to the nearest
// (nearbyint), when its magnitude is below 9.2e18, else CastFailure(v, "Int64");
// currency rounded to whole units, halves away from zero; text through strtoll,
// the whole text decimal and in range, else ConvertFailure(text, "integer").
// Empty, null and moments: CastFailure(v, "Integer").
std::int64_t AsInt64(const ParamValue& v);
// n when lo <= n <= hi, else CastFailure(v, to).
std::int64_t InRange(std::int64_t n, std::int64_t lo, std::int64_t hi, const ParamValue& v, const char* to);
// A double as it is; currency divided by 10,000; text through core::ToNumber (the
// locale's decimal separator; beyond the double range its "Floating point
// overflow"), anything else there ConvertFailure(text, "floating point");
// integers and yes/no through AsInt64. Empty, null and moments:
// CastFailure(v, "Double").
double AsDouble(const ParamValue& v);
// Currency times 10,000 as it is; anything else AsDouble(v) times 10,000, rounded
// to the nearest, halves away from zero, when its magnitude is below 9.2e18, else
// CastFailure(v, "Currency").
std::int64_t AsCurrency(const ParamValue& v);
// Yes/no as it is; text "True" or "False" without regard to ASCII letter case,
// other text CastFailure(v, "Boolean"); anything else: AsDouble(v) != 0 (with
// its failures).
bool AsBool(const ParamValue& v);

}  // namespace db
