// A shared library that uses xp only through a helper: whatever else of xp it exports is there
// only because xp was linked whole.
int xp_export_probe_user_length(const char* text);

extern "C" int xp_export_probe_marker() {
    return xp_export_probe_user_length("probe");
}
