package com.qalo.tamor.rxlib;

/** One delivered unit: a video frame, an audio unit or a metadata record (a copy). */
public final class TamorOutputInfo {
    public final byte[] data;
    public final long pts;
    public final long dts;
    /** 1 video, 2 audio, 3 metadata. */
    public final int kind;
    public final int format;
    /** 0 none, 1 IDR picture, 2 reference slice, 3 non-reference slice. */
    public final int frameType;

    public TamorOutputInfo(byte[] data, long pts, long dts, int kind, int format, int frameType) {
        this.data = data;
        this.pts = pts;
        this.dts = dts;
        this.kind = kind;
        this.format = format;
        this.frameType = frameType;
    }
}
