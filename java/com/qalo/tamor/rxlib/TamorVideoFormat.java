package com.qalo.tamor.rxlib;

/** A stream's current video format, filled by {@link TamorInterface#getVideoFormat}. */
public final class TamorVideoFormat {
    public int mediaFormat;
    public long bitRate;
    public int frameRate;
    public int width;
    public int height;
}
