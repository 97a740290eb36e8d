#!/bin/sh
# Runs the demo (the command line given) and passes when it exits 0, printed a line per second
# and its totals show delivered video frames, audio units and metadata records.
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
fail() {
    echo "check_demo: $1"
    exit 1
}
[ "$rc" -eq 0 ] || fail "the demo exited with $rc"
seconds=$(printf '%s\n' "$out" | grep -c '^t=[0-9]*s video: ')
[ "$seconds" -ge 1 ] || fail "no per-second line"
total=$(printf '%s\n' "$out" | grep '^total: video ') || fail "no totals line"
count() { # the number in front of the word given, in the totals line
    printf '%s\n' "$total" | sed -n "s/.* \([0-9][0-9]*\) $1.*/\1/p"
}
for what in frames units records; do
    n=$(count "$what")
    [ -n "$n" ] && [ "$n" -gt 0 ] || fail "no $what delivered"
done
echo "check_demo: passed"
