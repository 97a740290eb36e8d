#pragma once

// The utility library's initialisation hook; nothing needs setting up on this platform.
void XpCommonLibInit();
