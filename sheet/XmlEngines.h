#pragma once
// Inside the XML layer: what ParseEntry and ParseDocument (XmlExpat.cpp, beside
// the expat engine) need of the fast scanner (XmlScanner.cpp). Not for the readers.
#include <string_view>

#include "sheet/Xml.h"

namespace sheet::zip {
class Entry;
class ReadAhead;
}  // namespace sheet::zip

namespace sheet::xml {

// Thrown inside the fast scanner when it hands the document over to expat. The
// handler may have seen events by then: the caller calls its restart() before
// expat parses the document again from its start.
struct HandOver {};

// The fast scanner over `entry` as a stream (read through `ahead` when given), or
// over a document held in memory. Sets handler.parser for the parse; throws
// HandOver on anything it does not read itself, malformed input included.
void ScanEntry(Handler& handler, zip::Entry& entry, zip::ReadAhead* ahead);
void ScanDocument(Handler& handler, std::string_view document);

}  // namespace sheet::xml
