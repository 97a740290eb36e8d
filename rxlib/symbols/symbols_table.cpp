// The exported table, assembled from the blocks in table order on first use.
#include "rxlib/include/tamor/tamor_symbols.h"
#include "rxlib/symbols/symbol_blocks.h"

// The C entry point the host looks up; every call returns the same table.
extern "C" const TamorSymbols* libstreamrecv_symbols(void) {
    using namespace tamor::symbols;
    // A function-local static, built on the first call with thread-safe initialisation; designated
    // initialisers must follow the struct's member order, so the blocks are listed in the order
    // TamorSymbols declares them.
    static const TamorSymbols table{
        .generic = genericSymbols(),
        .buffer = bufferSymbols(),
        .tamorError = tamorErrorSymbols(),
        .bigEndian = bigEndianSymbols(),
        .platformFile = platformFileSymbols(),
        .platformFileMode = platformFileModeSymbols(),
        .pfContext = pfContextSymbols(),
        .audioFormat = audioFormatSymbols(),
        .callbackInfo = callbackInfoSymbols(),
        .dataLostInfo = dataLostInfoSymbols(),
        .debugEventInfo = debugEventInfoSymbols(),
        .tamorInterface = tamorInterfaceSymbols(),
        .outputInfo = outputInfoSymbols(),
        .startOption = startOptionSymbols(),
        .videoFormat = videoFormatSymbols(),
        .jvm = jvmSymbols(),
        .traceSpecInfo = traceSpecInfoSymbols(),
        .traceObjectInfo = traceObjectInfoSymbols(),
        .traceFileInfo = traceFileInfoSymbols(),
        .traceFileReader = traceFileReaderSymbols(),
        .traceInfo = traceInfoSymbols(),
        .traceInfoList = traceInfoListSymbols(),
        .packetTraceInfo = packetTraceInfoSymbols(),
        .packetTraceInfoList = packetTraceInfoListSymbols(),
        .msTraceInfo = msTraceInfoSymbols(),
        .msTraceInfoList = msTraceInfoListSymbols(),
        .traceAnalyser = traceAnalyserSymbols(),
        .traceFileWriter = traceFileWriterSymbols(),
        .constants = constantSymbols(),
        .entries = entrySymbols(),
    };
    // Static storage that lives until the program ends, so the host must never free it.
    return &table;
}
