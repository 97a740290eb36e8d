/* The public header compiled as C: its layout assertions run under the C compiler too, and the
 * sizes it sees are handed to the C++ test for comparison. */
#include "rxlib/include/tamor/tamor_api.h"

size_t tamorCSizeOf(int record) {
    switch (record) {
        case 0:
            return sizeof(TamorStartOption);
        case 1:
            return sizeof(TamorCallbackInfo);
        case 2:
            return sizeof(TamorOutputInfo);
        case 3:
            return sizeof(TamorDataLostInfo);
        case 4:
            return sizeof(TamorDebugEventInfo);
        case 5:
            return sizeof(TamorVideoFormat);
        case 6:
            return sizeof(TamorAudioFormat);
        case 7:
            return sizeof(TamorDebugCallbackTable);
        default:
            return 0;
    }
}

/* Calls the debug table the way the library does: through the entry's untyped table pointer. */
void tamorCCallDebugEvent(const TamorCallback* entry, int32_t id, const TamorDebugEventInfo* info) {
    const TamorDebugCallbackTable* table = (const TamorDebugCallbackTable*)entry->callback;
    if (table != NULL && table->onNotifyDebugEvent != NULL) {
        table->onNotifyDebugEvent(entry->userData, id, info);
    }
}
