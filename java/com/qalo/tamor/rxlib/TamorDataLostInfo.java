package com.qalo.tamor.rxlib;

/** Passed with a unit only when some of its media slices were lost. */
public final class TamorDataLostInfo {
    public final int totalSlices;
    public final int lostSlices;

    public TamorDataLostInfo(int totalSlices, int lostSlices) {
        this.totalSlices = totalSlices;
        this.lostSlices = lostSlices;
    }
}
