#include <stdlib.h>

// Runs before main and before the first local-time conversion reads the zone: a fixed zone
// without daylight saving makes the expected texts independent of the machine.
static const bool kZoneFixed = [] { return setenv("TZ", "Asia/Tokyo", 1) == 0; }();
