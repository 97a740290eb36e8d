package com.qalo.tamor.rxlib;

/**
 * Java entry to libstreamrecv. Every method returns 0 or a negative result code ({@link #start}
 * returns the new stream id, 0 or greater); all but {@link #initializeLib} return -1 while the
 * library is not initialised. Calls block until the library's interface worker has done the
 * work, and may come from several threads.
 *
 * <p>Callbacks run on the library's worker threads: data and debug callbacks of one kind on that
 * kind's receiver worker ("Tamor-RVv-0", "Tamor-RVa-0", "Tamor-RVm-0" for the first stream slot),
 * the stream-lost callback on the interface worker "Tamor-VI". Do not block in them and do not
 * call this class from them (such calls are refused). The library holds the callback objects
 * from a successful start until the stream is stopped or the library is finalised.
 */
public final class TamorInterface {
    public static final int CONNECT_UNICAST = 1;
    public static final int CONNECT_MULTICAST = 2;
    public static final int CONNECT_USB = 3;

    static {
        System.loadLibrary("streamrecv");
        classInit();
    }

    private TamorInterface() {}

    private static native void classInit();

    public static native int initializeLib();

    /** Stops every stream, finishes the trace and ends every library thread. */
    public static native int finalizeLib();

    /**
     * Starts a stream. videoCb, audioCb and metaCb are required; commonCb and the debug
     * callbacks may be null. Ports: 0 default, -1 (audio, metadata) no receiver. Keys may be
     * null; each key is as long as its array.
     */
    public static int start(int connectType, int group, String bindAddress, String address,
            ITamorCallback videoCb, ITamorCallback audioCb, ITamorCallback metaCb,
            ITamorCommonCallback commonCb, ITamorDebugCallback videoDebugCb,
            ITamorDebugCallback audioDebugCb, ITamorDebugCallback metaDebugCb, int videoPort,
            int audioPort, int metaPort, int downTimeLimit, byte[] secretKey, byte[] iv,
            byte[] authKey) {
        return nativeStart(connectType, group, bindAddress, address, videoCb, audioCb, metaCb,
                commonCb, videoDebugCb, audioDebugCb, metaDebugCb, videoPort, audioPort, metaPort,
                downTimeLimit, secretKey, iv, authKey);
    }

    public static native int stop(int id);

    /** Restarts the stream with new connection parameters; it keeps its callbacks. */
    public static int switchConnect(int id, int connectType, int group, String bindAddress,
            String address, int videoPort, int audioPort, int metaPort, int downTimeLimit,
            byte[] secretKey, byte[] iv, byte[] authKey) {
        return nativeSwitchConnect(id, connectType, group, bindAddress, address, videoPort,
                audioPort, metaPort, downTimeLimit, secretKey, iv, authKey);
    }

    /** Feeds the first size bytes of data to a USB stream; -7 when size exceeds the array. */
    public static native int putUsbData(int id, byte[] data, int size);

    public static native int getVideoFormat(int id, TamorVideoFormat outFormat);

    public static native int getAudioFormat(int id, TamorAudioFormat outFormat);

    public static native int startTrace(int bufferNum, boolean isRingBuffer);

    public static native int finishTrace();

    public static native int updateSettings();

    private static native int nativeStart(int connectType, int group, String bindAddress,
            String address, ITamorCallback videoCb, ITamorCallback audioCb, ITamorCallback metaCb,
            ITamorCommonCallback commonCb, ITamorDebugCallback videoDebugCb,
            ITamorDebugCallback audioDebugCb, ITamorDebugCallback metaDebugCb, int videoPort,
            int audioPort, int metaPort, int downTimeLimit, byte[] secretKey, byte[] iv,
            byte[] authKey);

    private static native int nativeSwitchConnect(int id, int connectType, int group,
            String bindAddress, String address, int videoPort, int audioPort, int metaPort,
            int downTimeLimit, byte[] secretKey, byte[] iv, byte[] authKey);
}
