#!/bin/sh
# Runs the Java binding test in a VM with -Xcheck:jni (inside the caller's network namespace)
# and fails when the test fails or the VM's JNI checks complain.
# Usage: run_jni_binding_test.sh <java> <library dir> <class path> <feeder> <scratch dir>
java=$1 libdir=$2 classpath=$3 feeder=$4 scratch=$5
ip link set lo up || exit 1
log=$scratch.log
mkdir -p "$scratch" || exit 1
"$java" -Xcheck:jni -Djava.library.path="$libdir" -cp "$classpath" \
  com.qalo.tamor.rxlib.test.JniBindingTest "$feeder" "$scratch" >"$log" 2>&1
rc=$?
cat "$log"
if grep -q -e "WARNING in native method" -e "FATAL ERROR in native method" "$log"; then
  echo "the VM's JNI checks complained"
  exit 1
fi
exit $rc
