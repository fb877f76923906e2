#pragma once
// The built-in number formats of the spreadsheet application that show a date or a
// time, one table for the xls and the xlsx readers: both file kinds number their
// built-in formats alike and may leave a built-in format's code out of the file.
namespace sheet::formats {

// Built-in formats that show a date or a time whatever code the file gives for
// them: 14-22 (dates, times, date and time) and 45-47 (mm:ss, [h]:mm:ss, mmss.0).
bool IsBuiltInDateFormat(int id);

// Built-in numbers that East Asian versions of the spreadsheet application use for
// their local date and time formats (27-36, 50-58; in Traditional Chinese: 民國
// and 年月日 forms). Taken as dates when the file gives no code of its own for them.
bool IsEastAsianDateFormat(int id);

// Whether a format number for which the file gives no code of its own shows a date
// or a time: one of either group above.
bool ShowsDateWithoutCode(int id);

}  // namespace sheet::formats
