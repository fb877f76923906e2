/*
 * Tests number format ids against fixed inclusive ranges; the two groups never overlap.
 */
#include "sheet/BuiltinFormats.h"

namespace sheet::formats {

bool IsBuiltInDateFormat(int id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

bool IsEastAsianDateFormat(int id) { return (id >= 27 && id <= 36) || (id >= 50 && id <= 58); }

// Ids in the gaps, such as 23 or 49, give false.
bool ShowsDateWithoutCode(int id) { return IsBuiltInDateFormat(id) || IsEastAsianDateFormat(id); }

}  // namespace sheet::formats
