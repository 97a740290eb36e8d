#include "xp/XpString.h"

// Uses one xp function, as shared adaptor code does.
int xp_export_probe_user_length(const char* text) {
    return XpStringT<char>(text).Length();
}
