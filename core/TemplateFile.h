#pragma once
// The file form of an in-memory table: the ClientDataSet data packet, binary (read
// and written) and XML (read). Templates that users already have were saved in the
// binary form; its layout is described in docs/template-file-format.md.
//
// Strings in the file are the program's 8-bit text (CP950); a UTF-8 XML packet is
// converted to CP950 on reading.
#include <string>
#include <string_view>

#include "core/Table.h"

namespace core {

// Parses a data packet (binary or XML). Any byte sequence at all gives either a
// snapshot or a thrown PacketError naming what is wrong; never a crash.
Table::Snapshot ParseTablePacket(std::string_view bytes);

// The binary data packet of a snapshot: version 1.0, no change log, every row
// with status 0, strings cut on a character boundary to their width.
std::string WriteTablePacket(const Table::Snapshot& snapshot);

class PacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace core
