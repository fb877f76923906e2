/*
 * Turns a driver result code and the driver's own text into the one message a user reads.
 * ComposeDriverMessage asks DriverCodeText for the wording of the code, joins it with the driver's
 * message and leaves the result in the caller's lastMessage. That string is the only state carried
 * between calls: a later call that has neither part falls back on it, so each failing object needs
 * its own.
 */
#include "db/DriverError.h"

#include <cstdio>

namespace db {

std::string DriverCodeText(int code) {
    const char* text = nullptr;
    switch (code) {
        case 0x01: text = "Warning"; break;
        case dbx::kNoMemory: text = "Insufficient memory for operation"; break;
        case dbx::kInvalidFieldType: text = "Invalid Field Type"; break;
        case dbx::kInvalidHandle: text = "Invalid Handle"; break;
        case dbx::kNotSupported: text = "Not Implemented"; break;
        case 0x06: text = "Invalid Time"; break;
        case 0x07: text = "Invalid Data Translation"; break;
        case dbx::kOutOfRange: text = "Parameter/Column out of Range"; break;
        case dbx::kInvalidParam: text = "Invalid Parameter"; break;
        case dbx::kEof: text = "Result set at EOF"; break;
        case dbx::kParamNotSet: text = "Parameter Not Set"; break;
        case 0x0C: text = "Invalid Username/Password"; break;
        case 0x0D: text = "Invalid Precision"; break;
        case 0x0E: text = "Invalid Length"; break;
        case 0x0F: text = "Invalid Transaction Isolation Level"; break;
        case 0x10: text = "Invalid Transaction ID"; break;
        case 0x11: text = "Duplicate Transaction ID"; break;
        case 0x12: text = "Driver Restricted"; break;
        case 0x13: text = "Local Transaction already active"; break;
        case 0x14: text = "Multiple Transactions not Enabled"; break;
        case dbx::kConnectionFailed: text = "Connection failed"; break;
        case 0x16: text = "Unable to initialize driver"; break;
        // Empty text is how ComposeDriverMessage learns that a code has no wording; 0 and
        // kSqlError end up here.
        default: return {};
    }
    // The codes above need four hex digits at most, so the prefix is 10 characters and a
    // terminator, as in "[0x0015]: ".
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[0x%04X]: ", static_cast<unsigned>(code));
    return std::string(prefix) + text;
}

std::string ComposeDriverMessage(int code, std::string_view driverMessage, std::string& lastMessage) {
    std::string first;
    // Being in range is not enough: 0x17 to 100 pass this test but have no text, so `first` stays
    // empty for them just as it does for 101.
    if (code >= 1 && code <= 100) {
        std::string t = DriverCodeText(code);
        if (!t.empty()) first = "dbExpress Error: " + t;
    }
    std::string second;
    if (!driverMessage.empty()) second = "SQL Server Error: " + std::string(driverMessage);

    std::string message;
    if (first.empty() && second.empty()) {
        message =
            !lastMessage.empty() ? lastMessage : "dbExpress Error: Unknown Error Code '" + std::to_string(code) + "'";
    } else if (first.empty()) {
        message = second;
    } else if (second.empty()) {
        message = first;
    } else {
        message = first + "\r\n" + second;
    }
    // Stored in every case, the fallback included, so the next call without either part has a text
    // to repeat.
    lastMessage = message;
    return message;
}

}  // namespace db
