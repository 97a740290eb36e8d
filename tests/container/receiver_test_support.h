#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "rxlib/data/buffer.h"
#include "rxlib/report/tamor_output_info.h"
#include "rxlib/start/start_param.h"
#include "rxlib/utils/worker.h"
#include "tests/container/recording_host.h"

namespace tamor::test {

// Parameters of a USB stream: the analysers start without a packet source.
inline StartParamRef usbParam(int32_t downTimeLimit = 0) {
    auto p = std::make_shared<StartParam>();
    p->connectType = StartParam::USB;
    p->option.downTimeLimit = downTimeLimit;
    return p;
}

// A unit as the restorer hands it over: the bytes sit `offset` bytes into a larger buffer.
inline TamorOutputInfo unitOf(const Bytes& bytes, int64_t pts, int32_t format = 1,
                              int32_t frameType = 0, int32_t offset = 5) {
    Buffer b = Buffer::create(static_cast<int32_t>(bytes.size()) + offset + 3);
    std::memcpy(b.storage().get() + offset, bytes.data(), bytes.size());
    b.index = offset;
    b.size = static_cast<int32_t>(bytes.size());
    TamorOutputInfo info;
    info.data = b;
    info.pts = pts;
    info.dts = pts - 1;
    info.kind = 9;  // the C record carries the receiver's kind, whatever the unit says
    info.format = format;
    info.frameType = frameType;
    return info;
}

// Every job posted to the worker so far has run.
inline void drain(Worker& worker) {
    worker.submit([] {}).wait();
}

}  // namespace tamor::test
