#pragma once
// How a failure of the driver or of the server reads.
//
// The driver reports a result code and, where it has one, its own message for
// the object that failed (for a server refusal: the server's message lines,
// joined with "\n"). The message is composed as
//   "dbExpress Error: <code text>"   for codes 1..100 that have a text, then
//   CR LF, then
//   "SQL Server Error: <driver message>"  when there is one;
// a missing part and its line break are left out. With neither part, the
// object's last message is used, else "dbExpress Error: Unknown Error Code '<c>'".
// Server refusals carry code kSqlError (101), so they read as the second part alone.
#include <string>
#include <string_view>

namespace db {

namespace dbx {
inline constexpr int kNone = 0x00;
inline constexpr int kNoMemory = 0x02;
inline constexpr int kInvalidFieldType = 0x03;
inline constexpr int kInvalidHandle = 0x04;
inline constexpr int kNotSupported = 0x05;
inline constexpr int kOutOfRange = 0x08;
inline constexpr int kInvalidParam = 0x09;
inline constexpr int kEof = 0x0A;
inline constexpr int kParamNotSet = 0x0B;
inline constexpr int kConnectionFailed = 0x15;
inline constexpr int kSqlError = 0x65;  // the server refused: its message follows
}  // namespace dbx

// The driver's text for a code ("[0x0015]: Connection failed"), or empty text.
std::string DriverCodeText(int code);

// Composes the message as described above and stores it as `lastMessage`.
std::string ComposeDriverMessage(int code, std::string_view driverMessage, std::string& lastMessage);

}  // namespace db
