// Compiled by the layer checks with one layer's include paths: PROBE_HEADER is the
// header it tries to include (see CMakeLists.txt here).
#define ITEMFEED_PROBE_TEXT(x) #x
#define ITEMFEED_PROBE_PATH(x) ITEMFEED_PROBE_TEXT(x)
#include ITEMFEED_PROBE_PATH(PROBE_HEADER)
