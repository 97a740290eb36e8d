package com.qalo.tamor.rxlib;

/** Told on the interface worker when every kind of the stream stayed silent past its limit. */
public interface ITamorCommonCallback {
    void onLostReceiving(int id);
}
