/* The export table's header compiled as C, and the table used from C the way a C host would. */
#include "rxlib/include/tamor/tamor_symbols.h"

size_t tamorCSymbolsSize(void) {
    return sizeof(TamorSymbols);
}

/* Boxes a value, reads it back and releases the box; -7 when any step fails. */
int32_t tamorCBoxRoundTrip(int32_t value) {
    const TamorSymbols* symbols = libstreamrecv_symbols();
    TamorHandle box = symbols->generic.boxInt32(value);
    int32_t back = 0;
    int32_t result = symbols->generic.unboxInt32(box, &back);
    symbols->generic.release(box);
    return result == 0 ? back : TAMOR_RESULT_INVALID_ARGUMENT;
}

/* The version text as C sees it, copied into out (at least 8 bytes); 0 on success. */
int32_t tamorCVersion(char* out, size_t outLength) {
    const TamorSymbols* symbols = libstreamrecv_symbols();
    char* version = symbols->tamorInterface.version();
    int32_t result = TAMOR_RESULT_INVALID_ARGUMENT;
    if (version != NULL) {
        size_t i = 0;
        for (; version[i] != '\0' && i + 1 < outLength; ++i) {
            out[i] = version[i];
        }
        out[i] = '\0';
        result = 0;
    }
    symbols->generic.releaseString(version);
    return result;
}
