// The sizes and offsets of the C records are pinned by static assertions in the public header;
// including it here checks them under the C++ compiler, and api_layout_c.c under the C compiler.
#include "rxlib/include/tamor/tamor_api.h"

#include <gtest/gtest.h>

#include <cstddef>

extern "C" size_t tamorCSizeOf(int record);
extern "C" void tamorCCallDebugEvent(const TamorCallback* entry, int32_t id,
                                     const TamorDebugEventInfo* info);

namespace {

TEST(ApiLayoutTest, CAndCxxSeeTheSameRecords) {
    const size_t cxx[] = {sizeof(TamorStartOption),    sizeof(TamorCallbackInfo),
                          sizeof(TamorOutputInfo),     sizeof(TamorDataLostInfo),
                          sizeof(TamorDebugEventInfo), sizeof(TamorVideoFormat),
                          sizeof(TamorAudioFormat),    sizeof(TamorDebugCallbackTable)};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tamorCSizeOf(k), cxx[k]);
    }
}

struct Seen {
    int32_t id = 0;
    int32_t authFailed = 0;
};

TEST(ApiLayoutTest, TablePassedAsUntypedPointerReachesTheHost) {
    TamorDebugCallbackTable table{};
    table.onNotifyDebugEvent = [](void* userData, int32_t id, const TamorDebugEventInfo* info) {
        auto* seen = static_cast<Seen*>(userData);
        seen->id = id;
        seen->authFailed = info->authFailed;
    };
    Seen seen;
    TamorCallbackInfo callbacks{};
    callbacks.audioDebugCb = TamorCallback{&seen, &table};
    TamorDebugEventInfo info{};
    info.authFailed = 7;
    tamorCCallDebugEvent(&callbacks.audioDebugCb, 3, &info);
    EXPECT_EQ(seen.id, 3);
    EXPECT_EQ(seen.authFailed, 7);
}

}  // namespace
