package com.qalo.tamor.rxlib.test;

/** Hooks a C data callback into a Java-started stream (test library jni_test_hook). */
final class HookProbe {
    static {
        System.loadLibrary("jni_test_hook");
    }

    private HookProbe() {}

    /** Tamor_registerCallbackHook with a counting C function for video and audio. */
    static native int register(int id);

    /** Units the C function has received. */
    static native int units();

    /** Kind field of the last unit the C function received. */
    static native int kind();
}
