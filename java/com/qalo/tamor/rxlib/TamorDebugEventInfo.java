package com.qalo.tamor.rxlib;

/** The counters of one stream kind over the last second. */
public final class TamorDebugEventInfo {
    public final int fecRecoverFailed;
    public final int decryptFailed;
    public final int authFailed;
    public final int heavyPacketLoss;
    public final int jpegSliceError;
    public final int metaSliceError;
    /** Blocks that needed recovery over all blocks; 0 when no block arrived. */
    public final double fecNeededRatio;

    public TamorDebugEventInfo(int fecRecoverFailed, int decryptFailed, int authFailed,
            int heavyPacketLoss, int jpegSliceError, int metaSliceError, double fecNeededRatio) {
        this.fecRecoverFailed = fecRecoverFailed;
        this.decryptFailed = decryptFailed;
        this.authFailed = authFailed;
        this.heavyPacketLoss = heavyPacketLoss;
        this.jpegSliceError = jpegSliceError;
        this.metaSliceError = metaSliceError;
        this.fecNeededRatio = fecNeededRatio;
    }
}
