/*
 * Declares the factories of the export table's blocks, one per area, each returning its block of
 * entry points by value. All are noexcept, so a throw inside one ends the program rather than
 * escaping into the table's static initialisation.
 */
#pragma once

#include "rxlib/include/tamor/tamor_symbols.h"

// The blocks of the export table, each made by the file of its area; symbols_table.cpp puts
// them together in table order.
namespace tamor::symbols {

TamorSymbolsGeneric genericSymbols() noexcept;

TamorSymbolsBuffer bufferSymbols() noexcept;
TamorSymbolsTamorError tamorErrorSymbols() noexcept;
TamorSymbolsBigEndian bigEndianSymbols() noexcept;

TamorSymbolsPlatformFile platformFileSymbols() noexcept;
TamorSymbolsPlatformFileMode platformFileModeSymbols() noexcept;
TamorSymbolsPfContext pfContextSymbols() noexcept;

TamorSymbolsAudioFormat audioFormatSymbols() noexcept;
TamorSymbolsCallbackInfo callbackInfoSymbols() noexcept;
TamorSymbolsDataLostInfo dataLostInfoSymbols() noexcept;
TamorSymbolsDebugEventInfo debugEventInfoSymbols() noexcept;
TamorSymbolsTamorInterface tamorInterfaceSymbols() noexcept;
TamorSymbolsOutputInfo outputInfoSymbols() noexcept;
TamorSymbolsStartOption startOptionSymbols() noexcept;
TamorSymbolsVideoFormat videoFormatSymbols() noexcept;
TamorSymbolsJvm jvmSymbols() noexcept;

TamorSymbolsTraceSpecInfo traceSpecInfoSymbols() noexcept;
TamorSymbolsTraceObjectInfo traceObjectInfoSymbols() noexcept;
TamorSymbolsTraceFileInfo traceFileInfoSymbols() noexcept;
TamorSymbolsTraceFileReader traceFileReaderSymbols() noexcept;
TamorSymbolsTraceInfo traceInfoSymbols() noexcept;
// The three timeline lists share the TamorSymbolsTraceList layout, so the host reads all three
// through one struct and tells them apart only by the table member it took.
TamorSymbolsTraceList traceInfoListSymbols() noexcept;
TamorSymbolsPacketTraceInfo packetTraceInfoSymbols() noexcept;
TamorSymbolsTraceList packetTraceInfoListSymbols() noexcept;
TamorSymbolsMsTraceInfo msTraceInfoSymbols() noexcept;
TamorSymbolsTraceList msTraceInfoListSymbols() noexcept;
TamorSymbolsTraceAnalyser traceAnalyserSymbols() noexcept;
TamorSymbolsTraceFileWriter traceFileWriterSymbols() noexcept;

TamorSymbolsConstants constantSymbols() noexcept;
TamorSymbolsEntries entrySymbols() noexcept;

}  // namespace tamor::symbols
