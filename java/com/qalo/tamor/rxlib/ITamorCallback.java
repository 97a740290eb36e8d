package com.qalo.tamor.rxlib;

/** Takes the units of one kind, on that kind's receiver worker, one at a time. */
public interface ITamorCallback {
    /** lost is null when no media slice of the unit was lost. */
    void onReceiveData(int id, TamorOutputInfo info, TamorDataLostInfo lost);
}
