// A shared library that uses nothing of xp itself: whatever xp symbol it exports is there
// only because xp was linked whole.
extern "C" int xp_export_probe_marker() {
    return 1;
}
