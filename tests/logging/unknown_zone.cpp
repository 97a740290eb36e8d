/*
 * Sets a zone name that does not exist, before main runs.
 */
#include <stdlib.h>

static const bool kZoneFixed = [] { return setenv("TZ", "Nowhere/Atlantis", 1) == 0; }();
