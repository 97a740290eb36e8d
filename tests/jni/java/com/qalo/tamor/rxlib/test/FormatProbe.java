package com.qalo.tamor.rxlib.test;

import com.qalo.tamor.rxlib.TamorAudioFormat;
import com.qalo.tamor.rxlib.TamorInterface;
import com.qalo.tamor.rxlib.TamorVideoFormat;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntConsumer;

/** Asks for a stream's formats from inside a data callback and keeps the last answers. */
final class FormatProbe implements IntConsumer {
    final AtomicInteger queries = new AtomicInteger();
    final AtomicInteger failures = new AtomicInteger();
    volatile TamorVideoFormat video;
    volatile TamorAudioFormat audio;

    @Override
    public void accept(int id) {
        TamorVideoFormat v = new TamorVideoFormat();
        TamorAudioFormat a = new TamorAudioFormat();
        int videoCode = TamorInterface.getVideoFormat(id, v);
        int audioCode = TamorInterface.getAudioFormat(id, a);
        if (videoCode == 0 && audioCode == 0) {
            video = v;
            audio = a;
        } else {
            failures.incrementAndGet();
        }
        queries.incrementAndGet();
    }
}
