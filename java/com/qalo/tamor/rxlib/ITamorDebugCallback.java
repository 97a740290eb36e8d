package com.qalo.tamor.rxlib;

/** Debug reports of one kind, on that kind's receiver worker. */
public interface ITamorDebugCallback {
    /** The stream as read from its first accepted packet. */
    void onNotifyPacketSpec(int id, int parityPackets, int cryptAlgo, int keyLength, int auth,
            int hasAuth);

    /** Bits, packets and lost packets of the last second; lost / (packets + lost). */
    void onNotifyPacketInfo(int id, long bitRate, int packets, int lost, double lossRate);

    void onNotifyDebugEvent(int id, TamorDebugEventInfo info);
}
