/*
 * Defines the library initialisation hook as an empty function.
 */
#include "xp/XpCommonLib.h"

void XpCommonLibInit() {}
