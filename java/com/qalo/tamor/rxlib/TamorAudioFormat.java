package com.qalo.tamor.rxlib;

/** A stream's current audio format, filled by {@link TamorInterface#getAudioFormat}. */
public final class TamorAudioFormat {
    public int mediaFormat;
    public long bitRate;
    public int sampleRate;
    public int channel;
}
