/*
 * The export table of libstreamrecv: libstreamrecv_symbols() returns one constant table of
 * function pointers over the library's public object model, for hosts that work with the
 * library's objects rather than with the C records of tamor_api.h.
 *
 * Handles. Objects cross the table as opaque TamorHandle values. Every handle an entry returns
 * is the caller's: release it with generic.release (null is allowed). Handles of the singleton
 * instance, the enumeration entries and the unit value are shared and never go away; releasing
 * them does nothing. An object handle is used by one thread at a time.
 *
 * Texts. An entry that returns char* hands over a newly allocated NUL-terminated UTF-8 string,
 * released with generic.releaseString; null means no text (absent, or the handle was not of the
 * block's type). Text arguments are NUL-terminated UTF-8; null stands for an absent text.
 *
 * Failures never end the process. An entry that returns int32_t returns 0 (or a count, where
 * noted) on success and a negative result code on failure: -7 when a handle is null or of
 * another type, or a required pointer is null; -6 out of memory; -1000 a position out of range
 * or another internal failure; codes of the platform layer pass through. An entry that returns a
 * handle returns null on failure. Values read from an object are written through the entry's
 * last pointer argument; nothing is written on failure.
 *
 * Callback handles. A handle passed to a host callback is lent for the duration of the call;
 * the library releases it afterwards.
 */
#ifndef TAMOR_TAMOR_SYMBOLS_H
#define TAMOR_TAMOR_SYMBOLS_H

#include "tamor_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TamorObject TamorObject;
typedef TamorObject* TamorHandle;
/* A type descriptor: compare it with generic.isInstance. */
typedef struct TamorType TamorType;

/* PlatformFile.close: one call per failed step with the platform's message or a fixed text. */
typedef void (*TamorSymbolsTextCallback)(void* userData, const char* message);
/* PlatformFile.open: the failure, a lent TamorError handle. */
typedef void (*TamorSymbolsFailureCallback)(void* userData, TamorHandle failure);
/* TamorInterface.finalizeLib: a managed callback set still held by a stream, lent. */
typedef void (*TamorSymbolsCallbackInfoReleaser)(void* userData, TamorHandle callbackInfo);
/* getPfContext: calls a platform create function that stores its new handle through out. */
typedef void (*TamorSymbolsPfCreate)(void* userData, void** out);

/*
 * Generic entries. box* wrap a value into a new handle (null when out of memory); unbox* read
 * it back: 0, or -7 when the handle is null, holds another type, or out is null.
 */
typedef struct TamorSymbolsGeneric {
    void (*release)(TamorHandle handle);
    void (*releaseString)(char* text);
    /* False for a null handle or type. */
    bool (*isInstance)(TamorHandle handle, const TamorType* type);
    TamorHandle (*boxInt8)(int8_t value);
    int32_t (*unboxInt8)(TamorHandle handle, int8_t* out);
    TamorHandle (*boxUInt8)(uint8_t value);
    int32_t (*unboxUInt8)(TamorHandle handle, uint8_t* out);
    TamorHandle (*boxInt16)(int16_t value);
    int32_t (*unboxInt16)(TamorHandle handle, int16_t* out);
    TamorHandle (*boxUInt16)(uint16_t value);
    int32_t (*unboxUInt16)(TamorHandle handle, uint16_t* out);
    TamorHandle (*boxInt32)(int32_t value);
    int32_t (*unboxInt32)(TamorHandle handle, int32_t* out);
    TamorHandle (*boxUInt32)(uint32_t value);
    int32_t (*unboxUInt32)(TamorHandle handle, uint32_t* out);
    TamorHandle (*boxInt64)(int64_t value);
    int32_t (*unboxInt64)(TamorHandle handle, int64_t* out);
    TamorHandle (*boxUInt64)(uint64_t value);
    int32_t (*unboxUInt64)(TamorHandle handle, uint64_t* out);
    TamorHandle (*boxFloat)(float value);
    int32_t (*unboxFloat)(TamorHandle handle, float* out);
    TamorHandle (*boxDouble)(double value);
    int32_t (*unboxDouble)(TamorHandle handle, double* out);
    TamorHandle (*boxChar)(char value);
    int32_t (*unboxChar)(TamorHandle handle, char* out);
    TamorHandle (*boxBool)(bool value);
    int32_t (*unboxBool)(TamorHandle handle, bool* out);
    /* The shared handle of the unit value. */
    TamorHandle (*unit)(void);
} TamorSymbolsGeneric;

/*
 * Buffer: a window (index, size) on shared storage. Positions i are relative to index and are
 * checked against the storage, not the window (-1000 when outside).
 */
typedef struct TamorSymbolsBuffer {
    const TamorType* (*type)(void);
    /* A view on the storage of storageOf; nothing is copied. */
    TamorHandle (*construct)(TamorHandle storageOf, int32_t index, int32_t size);
    int32_t (*getCapacity)(TamorHandle self, int32_t* out);
    int32_t (*getIndex)(TamorHandle self, int32_t* out);
    int32_t (*setIndex)(TamorHandle self, int32_t index);
    int32_t (*getSize)(TamorHandle self, int32_t* out);
    int32_t (*setSize)(TamorHandle self, int32_t size);
    /* The address stays valid while any buffer on the storage is alive. */
    int32_t (*addressAt)(TamorHandle self, int32_t i, uint8_t** out);
    int32_t (*advance)(TamorHandle self, int32_t n, int32_t* newIndex);
    /* Copies other's window behind this window; *appended false when it does not fit. */
    int32_t (*append)(TamorHandle self, TamorHandle other, bool* appended);
    /* Copies array[from, to) behind this window. */
    int32_t (*appendBytes)(TamorHandle self, const uint8_t* array, int32_t length, int32_t from,
                           int32_t to);
    int32_t (*copyTo)(TamorHandle self, TamorHandle other, int32_t skip);
    /* Zero-filled storage, window empty: -1000 for a negative size, -6 when the name was armed. */
    int32_t (*create)(int32_t size, const char* name, TamorHandle* out);
    int32_t (*destroy)(TamorHandle self);
    /* Arms the next create with that name (null: "Buffer") to fail once with -6. */
    int32_t (*failNextCreate)(const char* name);
    int32_t (*getByte)(TamorHandle self, int32_t i, int8_t* out);
    int32_t (*getFloat)(TamorHandle self, int32_t i, float* out);
    int32_t (*getInt)(TamorHandle self, int32_t i, int32_t* out);
    int32_t (*getIntBE)(TamorHandle self, int32_t i, int32_t* out);
    int32_t (*getLong)(TamorHandle self, int32_t i, int64_t* out);
    int32_t (*getLongBE)(TamorHandle self, int32_t i, int64_t* out);
    int32_t (*getShort)(TamorHandle self, int32_t i, int16_t* out);
    int32_t (*getShortBE)(TamorHandle self, int32_t i, int32_t* out);
    int32_t (*getUByte)(TamorHandle self, int32_t i, uint8_t* out);
    int32_t (*getUInt)(TamorHandle self, int32_t i, uint32_t* out);
    int32_t (*getUShort)(TamorHandle self, int32_t i, uint16_t* out);
    char* (*labelOf)(const char* name);
    TamorHandle (*placeholder)(void);
    /* Copies the window into out and returns its size; -7 when out is too short. */
    int32_t (*toByteArray)(TamorHandle self, uint8_t* out, int32_t outLength);
    /* New storage holding a copy of the bytes; index 0, size 0. */
    TamorHandle (*wrap)(const uint8_t* bytes, int32_t length);
} TamorSymbolsBuffer;

/* TamorError: a failure carrying a result code. */
typedef struct TamorSymbolsTamorError {
    const TamorType* (*type)(void);
    /* cause: a TamorError handle or null; any other handle gives null. */
    TamorHandle (*construct)(int32_t code, const char* message, TamorHandle cause);
    /* *out: a new TamorError handle of the cause, or null when there is none. */
    int32_t (*getCause)(TamorHandle self, TamorHandle* out);
    int32_t (*getCode)(TamorHandle self, int32_t* out);
    char* (*getMessage)(TamorHandle self);
} TamorSymbolsTamorError;

/* Big-endian access to a plain byte array of length bytes at absolute positions. */
typedef struct TamorSymbolsBigEndian {
    int32_t (*read16)(const uint8_t* array, int32_t length, int32_t pos, int32_t* out);
    int32_t (*read32)(const uint8_t* array, int32_t length, int32_t pos, int32_t* out);
    int32_t (*read64)(const uint8_t* array, int32_t length, int32_t pos, int64_t* out);
    /* Writers store byte by byte: bytes before the first one out of range are stored. */
    int32_t (*write16)(uint8_t* array, int32_t length, int32_t pos, int32_t value);
    int32_t (*write32)(uint8_t* array, int32_t length, int32_t pos, int32_t value);
    int32_t (*write64)(uint8_t* array, int32_t length, int32_t pos, int64_t value);
} TamorSymbolsBigEndian;

/*
 * PlatformFile: a file of the platform layer. Results are the platform's codes passed through.
 * After close, a second close returns 0 and any other use -1000. Release the handle in any case;
 * releasing a file that is still open closes it without reporting failures.
 */
typedef struct TamorSymbolsPlatformFile {
    const TamorType* (*type)(void);
    int32_t (*close)(TamorHandle self, TamorSymbolsTextCallback onError, void* userData);
    char* (*getCurrentDirectory)(void);
    char* (*getLastErrorMessage)(TamorHandle self);
    int32_t (*getSize)(TamorHandle self);
    /* mode: a PlatformFile.Mode handle. Null on failure, after onError (may be null) was called. */
    TamorHandle (*open)(const char* directory, const char* name, TamorHandle mode,
                        TamorSymbolsFailureCallback onError, void* userData);
    /* Reads up to length bytes into buffer at its index; a count >= 0 becomes its size. */
    int32_t (*read)(TamorHandle self, TamorHandle buffer, int32_t length);
    int32_t (*readBytes)(TamorHandle self, uint8_t* array, int32_t arrayLength, int32_t length);
    /* Host-order integers; a short read gives -1000. */
    int32_t (*readInt)(TamorHandle self, int32_t* out);
    int32_t (*readLong)(TamorHandle self, int64_t* out);
    /* Writes the buffer's window. */
    int32_t (*write)(TamorHandle self, TamorHandle buffer);
    int32_t (*writeAddress)(TamorHandle self, const void* address, int32_t length);
    int32_t (*writeBytes)(TamorHandle self, const uint8_t* array, int32_t length);
    int32_t (*writeInt)(TamorHandle self, int32_t value);
    int32_t (*writeLong)(TamorHandle self, int64_t value);
    /* The text's bytes without terminator. */
    int32_t (*writeText)(TamorHandle self, const char* text);
} TamorSymbolsPlatformFile;

/* PlatformFile.Mode: the enumeration of open modes; entries are shared handles. */
typedef struct TamorSymbolsPlatformFileMode {
    const TamorType* (*type)(void);
    TamorHandle (*Read)(void);
    TamorHandle (*Write)(void);
    char* (*getName)(TamorHandle self);
    int32_t (*getOrdinal)(TamorHandle self, int32_t* out);
} TamorSymbolsPlatformFileMode;

/* getPfContext: runs create with a null-initialised out variable and returns what it stored. */
typedef struct TamorSymbolsPfContext {
    void* (*getPfContext)(TamorSymbolsPfCreate create, void* userData);
} TamorSymbolsPfContext;

/* TamorAudioFormat: a new one holds zeros; TamorInterface.getAudioFormat fills it. */
typedef struct TamorSymbolsAudioFormat {
    const TamorType* (*type)(void);
    TamorHandle (*construct)(void);
    int32_t (*getBitRate)(TamorHandle self, int64_t* out);
    int32_t (*getChannel)(TamorHandle self, int32_t* out);
    int32_t (*getMediaFormat)(TamorHandle self, int32_t* out);
    int32_t (*getSampleRate)(TamorHandle self, int32_t* out);
} TamorSymbolsAudioFormat;

/*
 * TamorCallbackInfo: a managed callback set for TamorInterface.start. Managed callbacks cannot
 * be made through this table, so the set is empty; C data callbacks can be hooked into the
 * started stream with Tamor_registerCallbackHook.
 */
typedef struct TamorSymbolsCallbackInfo {
    const TamorType* (*type)(void);
    TamorHandle (*construct)(void);
} TamorSymbolsCallbackInfo;

typedef struct TamorSymbolsDataLostInfo {
    const TamorType* (*type)(void);
    TamorHandle (*construct)(int32_t totalSlices, int32_t lostSlices);
    int32_t (*getLostSlices)(TamorHandle self, int32_t* out);
    int32_t (*getTotalSlices)(TamorHandle self, int32_t* out);
} TamorSymbolsDataLostInfo;

typedef struct TamorSymbolsDebugEventInfo {
    const TamorType* (*type)(void);
    TamorHandle (*construct)(float fecNeededRatio, int32_t fecRecoverFailed, int32_t decryptFailed,
                             int32_t authFailed, int32_t heavyPacketLoss, int32_t jpegSliceError,
                             int32_t metaSliceError, int32_t fecNeededBlocks,
                             int32_t fecCleanBlocks);
    int32_t (*getAuthFailed)(TamorHandle self, int32_t* out);
    int32_t (*getDecryptFailed)(TamorHandle self, int32_t* out);
    int32_t (*getFecCleanBlocks)(TamorHandle self, int32_t* out);
    int32_t (*getFecNeededBlocks)(TamorHandle self, int32_t* out);
    int32_t (*getFecNeededRatio)(TamorHandle self, float* out);
    int32_t (*getFecRecoverFailed)(TamorHandle self, int32_t* out);
    int32_t (*getHeavyPacketLoss)(TamorHandle self, int32_t* out);
    int32_t (*getJpegSliceError)(TamorHandle self, int32_t* out);
    int32_t (*getMetaSliceError)(TamorHandle self, int32_t* out);
} TamorSymbolsDebugEventInfo;

/*
 * TamorInterface: the library's singleton front door. Every member but initializeLib returns -1
 * while the library is not initialised, before any argument is looked at.
 */
typedef struct TamorSymbolsTamorInterface {
    const TamorType* (*type)(void);
    TamorHandle (*instance)(void);
    /* "1.02" */
    char* (*version)(void);
    /* releaser (may be null) gets every managed callback set that a stream still holds. */
    int32_t (*finalizeLib)(TamorSymbolsCallbackInfoReleaser releaser, void* userData);
    int32_t (*finishTrace)(void);
    /* format: a TamorAudioFormat handle, filled on success; -7 for an id not in use. */
    int32_t (*getAudioFormat)(int32_t id, TamorHandle format);
    int32_t (*getVideoFormat)(int32_t id, TamorHandle format);
    int32_t (*initializeLib)(void);
    /* callbackInfo: a TamorCallbackInfo handle; option: a TamorStartOption handle or null (all
     * defaults). Returns the new stream id or a negative code. */
    int32_t (*start)(int32_t connectType, int32_t group, const char* bindAddress,
                     const char* address, TamorHandle callbackInfo, TamorHandle option);
    int32_t (*startTrace)(int32_t bufferNum, bool isRingBuffer);
    int32_t (*stop)(int32_t id);
    int32_t (*switchConnect)(int32_t id, int32_t connectType, int32_t group,
                             const char* bindAddress, const char* address, TamorHandle option);
    int32_t (*updateSettings)(void);
} TamorSymbolsTamorInterface;

typedef struct TamorSymbolsOutputInfo {
    const TamorType* (*type)(void);
    /* data: a Buffer handle whose window holds the unit's bytes (the storage is shared). */
    TamorHandle (*construct)(TamorHandle data, int64_t pts, int64_t dts, int32_t kind,
                             int32_t format, int32_t frameType);
    /* *out: a new Buffer handle on the same storage and window. */
    int32_t (*getData)(TamorHandle self, TamorHandle* out);
    int32_t (*getDts)(TamorHandle self, int64_t* out);
    int32_t (*getFormat)(TamorHandle self, int32_t* out);
    int32_t (*getFrameType)(TamorHandle self, int32_t* out);
    int32_t (*getKind)(TamorHandle self, int32_t* out);
    int32_t (*getPts)(TamorHandle self, int64_t* out);
} TamorSymbolsOutputInfo;

/*
 * TamorStartOption, the managed start option. Key getters copy the key into out when it has
 * room and return its byte count, -1 when the option holds no such key, -7 when out is too
 * short. Length-code getters return a new int32 box, or null when the option carries no code.
 */
typedef struct TamorSymbolsStartOption {
    const TamorType* (*type)(void);
    /* As an option built by a managed binding: no length codes; a null key is absent. */
    TamorHandle (*construct)(int32_t videoPort, int32_t audioPort, int32_t metaPort,
                             int32_t downTimeLimit, const uint8_t* secretKey,
                             int32_t secretKeyLength, const uint8_t* iv, int32_t ivLength,
                             const uint8_t* authKey, int32_t authKeyLength);
    /* Converts the C record (null: all defaults); -7 when a key is given with length code 0. */
    int32_t (*from)(const TamorStartOption* option, TamorHandle* out);
    int32_t (*getAudioPort)(TamorHandle self, int32_t* out);
    int32_t (*getAuthKey)(TamorHandle self, uint8_t* out, int32_t outLength);
    TamorHandle (*getAuthKeyLen)(TamorHandle self);
    int32_t (*getDownTimeLimit)(TamorHandle self, int32_t* out);
    int32_t (*getIv)(TamorHandle self, uint8_t* out, int32_t outLength);
    int32_t (*getMetaPort)(TamorHandle self, int32_t* out);
    int32_t (*getSecretKey)(TamorHandle self, uint8_t* out, int32_t outLength);
    TamorHandle (*getSecretKeyLen)(TamorHandle self);
    int32_t (*getVideoPort)(TamorHandle self, int32_t* out);
} TamorSymbolsStartOption;

/* TamorVideoFormat: a new one holds zeros; TamorInterface.getVideoFormat fills it. */
typedef struct TamorSymbolsVideoFormat {
    const TamorType* (*type)(void);
    TamorHandle (*construct)(void);
    int32_t (*getBitRate)(TamorHandle self, int64_t* out);
    int32_t (*getFrameRate)(TamorHandle self, int32_t* out);
    int32_t (*getHeight)(TamorHandle self, int32_t* out);
    int32_t (*getMediaFormat)(TamorHandle self, int32_t* out);
    int32_t (*getWidth)(TamorHandle self, int32_t* out);
} TamorSymbolsVideoFormat;

/* The Java binding's state. */
typedef struct TamorSymbolsJvm {
    /* True while a Java program initialised the library and has not finalised it. */
    bool (*userFromJvm)(void);
} TamorSymbolsJvm;

/*
 * The trace analysis: a trace file read back (TraceFileReader), decoded into records
 * (TraceAnalyser, TraceInfo), followed per packet and per media unit (PacketTraceInfo,
 * MsTraceInfo) and written as three CSV reports (TraceFileWriter). A tool calls, in this order:
 * platformFile.open (mode Read), traceFileReader.read, traceAnalyser.construct,
 * makeTraceInfoList, makePacketTraceInfoList, makeMsTraceInfoList, then per report
 * platformFile.open (mode Write), the writer, platformFile.close.
 *
 * Failures. An entry that takes onError returns 0 (or the count it notes) on success; on
 * failure it returns a negative code and, when onError is not null, calls it once with a lent
 * TamorError handle carrying the same code and the failure's message:
 *   -7    invalid argument: a handle of another type, a null pointer, a record count that is
 *         negative or above 134,217,727, an FEC outcome text that is not one of the three;
 *   -6    out of memory;
 *   -1000 no such element ("Array contains no element matching the predicate."), a read
 *         outside a byte array, a trace file that does not hold what its header announces;
 *   a platform code passed through when the platform refused the file.
 * Entries without onError report -7 for a handle of another type or a null pointer.
 *
 * Times. Instants (dateTime, receivedDateTime, startDateTime) cross the table as nanoseconds
 * since 1970-01-01 UTC; the placeholder of an instant not set is INT64_MIN. Other times are
 * nanoseconds of the steady clock (before the analysis) or since the trace start (after it).
 *
 * Objects and lists. TraceObjectInfo, TraceInfo, PacketTraceInfo and MsTraceInfo handles refer
 * to shared objects: an element taken from a list is the list's element, so a setter changes
 * it there, and the handle keeps the list's storage alive. Lists are read-only.
 */

/* TraceSpecInfo: the packet spec of a stream; -1 in every field is NONE. */
typedef struct TamorSymbolsTraceSpecInfo {
    const TamorType* (*type)(void);
    TamorHandle (*construct)(int32_t format, int32_t parity, int32_t cryptAlgo, int32_t keyLength,
                             int32_t auth, int32_t videoFormat);
    /* The shared NONE. */
    TamorHandle (*NONE)(void);
    int32_t (*getFormat)(TamorHandle self, int32_t* out);
    int32_t (*getParity)(TamorHandle self, int32_t* out);
    int32_t (*getCryptAlgo)(TamorHandle self, int32_t* out);
    int32_t (*getKeyLength)(TamorHandle self, int32_t* out);
    int32_t (*getAuth)(TamorHandle self, int32_t* out);
    int32_t (*getVideoFormat)(TamorHandle self, int32_t* out);
    /* True when parity is known and below 31, the largest count the trace records exactly. */
    int32_t (*parityExact)(TamorHandle self, bool* out);
} TamorSymbolsTraceSpecInfo;

/* TraceObjectInfo: one traced object. classId is the Trace.ClassId ordinal 0-7. */
typedef struct TamorSymbolsTraceObjectInfo {
    const TamorType* (*type)(void);
    /* value -1, packet spec NONE, no name; null for an ordinal outside 0-7. */
    TamorHandle (*construct)(int32_t traceId, int32_t classId, int32_t key, int32_t kind,
                             int32_t instanceId);
    int32_t (*getTraceId)(TamorHandle self, int32_t* out);
    int32_t (*getClassId)(TamorHandle self, int32_t* out);
    int32_t (*getKey)(TamorHandle self, int32_t* out);
    int32_t (*getKind)(TamorHandle self, int32_t* out);
    int32_t (*getInstanceId)(TamorHandle self, int32_t* out);
    int32_t (*getValue)(TamorHandle self, int32_t* out);
    int32_t (*setValue)(TamorHandle self, int32_t value);
    /* *out: a TraceSpecInfo handle. */
    int32_t (*getSpec)(TamorHandle self, TamorHandle* out);
    int32_t (*setSpec)(TamorHandle self, TamorHandle spec);
    /* The cached name, null for none; setCachedName(null) clears it. */
    char* (*getCachedName)(TamorHandle self);
    int32_t (*setCachedName)(TamorHandle self, const char* name);
    /* The short name by class, kind and value, as "PAv:3" or "DDa:1-1". */
    char* (*getName)(TamorHandle self);
    /* The first of count objects with the trace id; -1000 when none has it. */
    int32_t (*getByTraceId)(const TamorHandle* objects, int32_t count, int32_t traceId,
                            TamorHandle* out, TamorSymbolsFailureCallback onError, void* userData);
} TamorSymbolsTraceObjectInfo;

/* TraceFileInfo: the contents of a trace file. */
typedef struct TamorSymbolsTraceFileInfo {
    const TamorType* (*type)(void);
    /* The objects are shared, the records copied; validCount is derived. Null on failure. */
    TamorHandle (*construct)(const TamorHandle* objects, int32_t objectCount, int64_t startTime,
                             int64_t startDateTime, const uint8_t* records, int32_t recordsLength,
                             int64_t count);
    int32_t (*getObjectCount)(TamorHandle self, int32_t* out);
    /* *out: a TraceObjectInfo handle of object i (-1000 when i is outside). */
    int32_t (*getObject)(TamorHandle self, int32_t i, TamorHandle* out);
    int32_t (*getStartTime)(TamorHandle self, int64_t* out);
    int32_t (*getStartDateTime)(TamorHandle self, int64_t* out);
    /* Copies the records into out when it has room and returns their byte count; -7 when out
     * is too short; out null: the count only. */
    int32_t (*getRecords)(TamorHandle self, uint8_t* out, int32_t outLength);
    int32_t (*getCount)(TamorHandle self, int64_t* out);
    int32_t (*getValidCount)(TamorHandle self, int32_t* out);
} TamorSymbolsTraceFileInfo;

/* TraceFileReader: the singleton that reads a trace file. */
typedef struct TamorSymbolsTraceFileReader {
    /* file: a PlatformFile handle open for reading at its start; *out a new TraceFileInfo. */
    int32_t (*read)(TamorHandle file, TamorHandle* out, TamorSymbolsFailureCallback onError,
                    void* userData);
} TamorSymbolsTraceFileReader;

/*
 * TraceInfo: one decoded record. The raw readers read the record's parameters in the byte
 * array it came from (records, length bytes) at its index.
 */
typedef struct TamorSymbolsTraceInfo {
    const TamorType* (*type)(void);
    TamorHandle (*construct)(int64_t time, int32_t traceId, int32_t eventId, int32_t index);
    /* TraceInfo.Companion.create: the record at byte offset of records. */
    int32_t (*create)(const uint8_t* records, int32_t length, int32_t offset, TamorHandle* out,
                      TamorSymbolsFailureCallback onError, void* userData);
    /* "rxId=.. mediaType=.. traceId=.. eventId=.. index=.. time=.. msInfoNumber=..". */
    char* (*dump)(TamorHandle self);
    int32_t (*getParam48)(TamorHandle self, const uint8_t* records, int32_t length, int64_t* out,
                          TamorSymbolsFailureCallback onError, void* userData);
    int32_t (*getParam32)(TamorHandle self, const uint8_t* records, int32_t length, int32_t* out,
                          TamorSymbolsFailureCallback onError, void* userData);
    int32_t (*getParam32u)(TamorHandle self, const uint8_t* records, int32_t length, int64_t* out,
                           TamorSymbolsFailureCallback onError, void* userData);
    int32_t (*getParam16)(TamorHandle self, const uint8_t* records, int32_t length, int32_t* out,
                          TamorSymbolsFailureCallback onError, void* userData);
    int32_t (*getRawTime)(TamorHandle self, const uint8_t* records, int32_t length, int64_t* out,
                          TamorSymbolsFailureCallback onError, void* userData);
    int32_t (*getTraceId)(TamorHandle self, int32_t* out);
    int32_t (*getEventId)(TamorHandle self, int32_t* out);
    int32_t (*getIndex)(TamorHandle self, int32_t* out);
    /* getName: the short name; setName(null) sets the empty name. getSpec: a TraceSpecInfo
     * handle; setSpec(null) sets NONE. */
    int32_t (*getTime)(TamorHandle self, int64_t* out);
    int32_t (*setTime)(TamorHandle self, int64_t value);
    int32_t (*getDateTime)(TamorHandle self, int64_t* out);
    int32_t (*setDateTime)(TamorHandle self, int64_t value);
    char* (*getName)(TamorHandle self);
    int32_t (*setName)(TamorHandle self, const char* value);
    int32_t (*getSpec)(TamorHandle self, TamorHandle* out);
    int32_t (*setSpec)(TamorHandle self, TamorHandle value);
    int32_t (*getRxId)(TamorHandle self, int32_t* out);
    int32_t (*setRxId)(TamorHandle self, int32_t value);
    int32_t (*getMediaType)(TamorHandle self, int32_t* out);
    int32_t (*setMediaType)(TamorHandle self, int32_t value);
    int32_t (*getReceivedTime)(TamorHandle self, int64_t* out);
    int32_t (*setReceivedTime)(TamorHandle self, int64_t value);
    int32_t (*getReceivedDateTime)(TamorHandle self, int64_t* out);
    int32_t (*setReceivedDateTime)(TamorHandle self, int64_t value);
    int32_t (*getPacketSize)(TamorHandle self, int32_t* out);
    int32_t (*setPacketSize)(TamorHandle self, int32_t value);
    int32_t (*getPacketIndex)(TamorHandle self, int32_t* out);
    int32_t (*setPacketIndex)(TamorHandle self, int32_t value);
    int32_t (*getSeqNo)(TamorHandle self, int64_t* out);
    int32_t (*setSeqNo)(TamorHandle self, int64_t value);
    int32_t (*getPts)(TamorHandle self, int64_t* out);
    int32_t (*setPts)(TamorHandle self, int64_t value);
    int32_t (*getPacketNumber)(TamorHandle self, int64_t* out);
    int32_t (*setPacketNumber)(TamorHandle self, int64_t value);
    int32_t (*getSeqNoBase)(TamorHandle self, int64_t* out);
    int32_t (*setSeqNoBase)(TamorHandle self, int64_t value);
    int32_t (*getSlicePts)(TamorHandle self, int64_t* out);
    int32_t (*setSlicePts)(TamorHandle self, int64_t value);
    int32_t (*getCurPts)(TamorHandle self, int64_t* out);
    int32_t (*setCurPts)(TamorHandle self, int64_t value);
    int32_t (*getSrcIndex)(TamorHandle self, int32_t* out);
    int32_t (*setSrcIndex)(TamorHandle self, int32_t value);
    int32_t (*getSrcSize)(TamorHandle self, int32_t* out);
    int32_t (*setSrcSize)(TamorHandle self, int32_t value);
    int32_t (*getMsPpIndex)(TamorHandle self, int32_t* out);
    int32_t (*setMsPpIndex)(TamorHandle self, int32_t value);
    int32_t (*getMsPpSize)(TamorHandle self, int32_t* out);
    int32_t (*setMsPpSize)(TamorHandle self, int32_t value);
    int32_t (*getFecBlockSize)(TamorHandle self, int32_t* out);
    int32_t (*setFecBlockSize)(TamorHandle self, int32_t value);
    int32_t (*getCurMs)(TamorHandle self, int32_t* out);
    int32_t (*setCurMs)(TamorHandle self, int32_t value);
    int32_t (*getTotalMs)(TamorHandle self, int32_t* out);
    int32_t (*setTotalMs)(TamorHandle self, int32_t value);
    int32_t (*getPadding)(TamorHandle self, int32_t* out);
    int32_t (*setPadding)(TamorHandle self, int32_t value);
    int32_t (*getLoss)(TamorHandle self, int32_t* out);
    int32_t (*setLoss)(TamorHandle self, int32_t value);
    int32_t (*getMsInfoNumber)(TamorHandle self, int32_t* out);
    int32_t (*setMsInfoNumber)(TamorHandle self, int32_t value);
    int32_t (*getDataSize)(TamorHandle self, int32_t* out);
    int32_t (*setDataSize)(TamorHandle self, int32_t value);
    int32_t (*getLossPacket)(TamorHandle self, int32_t* out);
    int32_t (*setLossPacket)(TamorHandle self, int32_t value);
    int32_t (*getValue1)(TamorHandle self, int32_t* out);
    int32_t (*setValue1)(TamorHandle self, int32_t value);
    int32_t (*getValue2)(TamorHandle self, int32_t* out);
    int32_t (*setValue2)(TamorHandle self, int32_t value);
    int32_t (*getLastMs)(TamorHandle self, bool* out);
    int32_t (*setLastMs)(TamorHandle self, bool value);
    int32_t (*getAmbiguous)(TamorHandle self, bool* out);
    int32_t (*setAmbiguous)(TamorHandle self, bool value);
} TamorSymbolsTraceInfo;

/*
 * PacketTraceInfo: one packet's timeline. getFecResult: "Recovered", "Recovered failed",
 * "Can't Recover" or null for none; setFecResult takes one of them or null.
 */
typedef struct TamorSymbolsPacketTraceInfo {
    const TamorType* (*type)(void);
    /* From a "doAnalyse start" TraceInfo. */
    TamorHandle (*construct)(TamorHandle record);
    /* packetSpec: a TraceSpecInfo handle or null for NONE. */
    TamorHandle (*constructWith)(int32_t rxId, int32_t mediaType, TamorHandle packetSpec,
                                 int64_t packetNum, int64_t receivedTime, int32_t packetSize,
                                 int64_t seqNo, int64_t pts);
    int32_t (*getRxId)(TamorHandle self, int32_t* out);
    int32_t (*getMediaType)(TamorHandle self, int32_t* out);
    int32_t (*getPacketSpec)(TamorHandle self, TamorHandle* out);
    int32_t (*setPacketSpec)(TamorHandle self, TamorHandle value);
    int32_t (*getPacketNum)(TamorHandle self, int64_t* out);
    int32_t (*getReceivedTime)(TamorHandle self, int64_t* out);
    int32_t (*getPacketSize)(TamorHandle self, int32_t* out);
    int32_t (*getSeqNo)(TamorHandle self, int64_t* out);
    int32_t (*getPts)(TamorHandle self, int64_t* out);
    int32_t (*getSeqNoBase)(TamorHandle self, int64_t* out);
    int32_t (*setSeqNoBase)(TamorHandle self, int64_t value);
    int32_t (*getMsInfoNumber)(TamorHandle self, int32_t* out);
    int32_t (*setMsInfoNumber)(TamorHandle self, int32_t value);
    int32_t (*getPaStartTime)(TamorHandle self, int64_t* out);
    int32_t (*setPaStartTime)(TamorHandle self, int64_t value);
    int32_t (*getPaEndTime)(TamorHandle self, int64_t* out);
    int32_t (*setPaEndTime)(TamorHandle self, int64_t value);
    int32_t (*getDdStartTime)(TamorHandle self, int64_t* out);
    int32_t (*setDdStartTime)(TamorHandle self, int64_t value);
    int32_t (*getDdEndTime)(TamorHandle self, int64_t* out);
    int32_t (*setDdEndTime)(TamorHandle self, int64_t value);
    int32_t (*getCdStartTime)(TamorHandle self, int64_t* out);
    int32_t (*setCdStartTime)(TamorHandle self, int64_t value);
    int32_t (*getCdEndTime)(TamorHandle self, int64_t* out);
    int32_t (*setCdEndTime)(TamorHandle self, int64_t value);
    int32_t (*getCdDeferTime)(TamorHandle self, int64_t* out);
    int32_t (*setCdDeferTime)(TamorHandle self, int64_t value);
    char* (*getFecResult)(TamorHandle self);
    int32_t (*setFecResult)(TamorHandle self, const char* value);
} TamorSymbolsPacketTraceInfo;

/* MsTraceInfo: one media unit's timeline; FEC outcome texts as for PacketTraceInfo. */
typedef struct TamorSymbolsMsTraceInfo {
    const TamorType* (*type)(void);
    /* From the hand-on TraceInfo and the PacketTraceInfo found for it. */
    TamorHandle (*construct)(TamorHandle record, TamorHandle packet);
    TamorHandle (*constructWith)(int32_t rxId, int32_t mediaType, TamorHandle packetSpec,
                                 int32_t msInfoNumber, int64_t firstPacketNum,
                                 int64_t lastPacketNum, int64_t firstReceivedTime,
                                 int64_t lastReceivedTime, int64_t seqNoBase, int64_t pts,
                                 int32_t fecBlockSize, int32_t totalMs, int32_t padding);
    int32_t (*getRxId)(TamorHandle self, int32_t* out);
    int32_t (*getMediaType)(TamorHandle self, int32_t* out);
    int32_t (*getPacketSpec)(TamorHandle self, TamorHandle* out);
    int32_t (*setPacketSpec)(TamorHandle self, TamorHandle value);
    int32_t (*getMsInfoNumber)(TamorHandle self, int32_t* out);
    int32_t (*getFirstPacketNum)(TamorHandle self, int64_t* out);
    int32_t (*getLastPacketNum)(TamorHandle self, int64_t* out);
    int32_t (*getFirstReceivedTime)(TamorHandle self, int64_t* out);
    int32_t (*getLastReceivedTime)(TamorHandle self, int64_t* out);
    int32_t (*getSeqNoBase)(TamorHandle self, int64_t* out);
    int32_t (*getPts)(TamorHandle self, int64_t* out);
    int32_t (*getFecBlockSize)(TamorHandle self, int32_t* out);
    int32_t (*getTotalMs)(TamorHandle self, int32_t* out);
    int32_t (*getPadding)(TamorHandle self, int32_t* out);
    int32_t (*getOutputSize)(TamorHandle self, int32_t* out);
    int32_t (*setOutputSize)(TamorHandle self, int32_t value);
    int32_t (*getFecFailCount)(TamorHandle self, int32_t* out);
    int32_t (*setFecFailCount)(TamorHandle self, int32_t value);
    int32_t (*getRequestTime)(TamorHandle self, int64_t* out);
    int32_t (*setRequestTime)(TamorHandle self, int64_t value);
    int32_t (*getFrStartTime)(TamorHandle self, int64_t* out);
    int32_t (*setFrStartTime)(TamorHandle self, int64_t value);
    int32_t (*getFrEndTime)(TamorHandle self, int64_t* out);
    int32_t (*setFrEndTime)(TamorHandle self, int64_t value);
    int32_t (*getRdStartTime)(TamorHandle self, int64_t* out);
    int32_t (*setRdStartTime)(TamorHandle self, int64_t value);
    int32_t (*getRdEndTime)(TamorHandle self, int64_t* out);
    int32_t (*setRdEndTime)(TamorHandle self, int64_t value);
    int32_t (*getOnReceiveStartTime)(TamorHandle self, int64_t* out);
    int32_t (*setOnReceiveStartTime)(TamorHandle self, int64_t value);
    int32_t (*getOnReceiveEndTime)(TamorHandle self, int64_t* out);
    int32_t (*setOnReceiveEndTime)(TamorHandle self, int64_t value);
    int32_t (*getOnReceiveStartTimeJpgMeta)(TamorHandle self, int64_t* out);
    int32_t (*setOnReceiveStartTimeJpgMeta)(TamorHandle self, int64_t value);
    int32_t (*getOnReceiveEndTimeJpgMeta)(TamorHandle self, int64_t* out);
    int32_t (*setOnReceiveEndTimeJpgMeta)(TamorHandle self, int64_t value);
    char* (*getFecResult)(TamorHandle self);
    int32_t (*setFecResult)(TamorHandle self, const char* value);
} TamorSymbolsMsTraceInfo;

/* Read-only lists of TraceInfo, PacketTraceInfo or MsTraceInfo. */
typedef struct TamorSymbolsTraceList {
    const TamorType* (*type)(void);
    /* A new list of the count elements (copies), all of the block's element type. */
    TamorHandle (*construct)(const TamorHandle* elements, int32_t count);
    int32_t (*size)(TamorHandle self, int32_t* out);
    /* *out: a handle of element i, shared with the list (-1000 when i is outside). */
    int32_t (*get)(TamorHandle self, int32_t i, TamorHandle* out);
} TamorSymbolsTraceList;

/* TraceAnalyser: decodes one TraceFileInfo; progress lines go to standard output. */
typedef struct TamorSymbolsTraceAnalyser {
    const TamorType* (*type)(void);
    /* fileInfo: a TraceFileInfo handle, shared (the analysis changes its objects). */
    TamorHandle (*construct)(TamorHandle fileInfo);
    /* *out: a new list of TraceInfo, oldest first. */
    int32_t (*makeTraceInfoList)(TamorHandle self, TamorHandle* out,
                                 TamorSymbolsFailureCallback onError, void* userData);
    /* records: the TraceInfo list; *out: a new list of PacketTraceInfo. */
    int32_t (*makePacketTraceInfoList)(TamorHandle self, TamorHandle records, TamorHandle* out,
                                       TamorSymbolsFailureCallback onError, void* userData);
    /* packets: makePacketTraceInfoList over the same records; *out: a list of MsTraceInfo. */
    int32_t (*makeMsTraceInfoList)(TamorHandle self, TamorHandle records, TamorHandle packets,
                                   TamorHandle* out, TamorSymbolsFailureCallback onError,
                                   void* userData);
} TamorSymbolsTraceAnalyser;

/*
 * TraceFileWriter: the CSV reports, written into a PlatformFile open for writing, which stays
 * open. Each returns the number of rows (header included) whose write the platform refused:
 * 0 when the whole report is in the file; a row that could not be placed is written with "-"
 * cells and a not-found line is printed. startDateTime: TraceFileInfo.getStartDateTime.
 */
typedef struct TamorSymbolsTraceFileWriter {
    /* objects: the TraceObjectInfo handles of the TraceFileInfo; records: the TraceInfo list. */
    int32_t (*writeTraceInfoFile)(TamorHandle file, const TamorHandle* objects, int32_t objectCount,
                                  TamorHandle records, TamorSymbolsFailureCallback onError,
                                  void* userData);
    int32_t (*writePacketTraceFile)(TamorHandle file, TamorHandle packets, int64_t startDateTime,
                                    TamorHandle units, TamorSymbolsFailureCallback onError,
                                    void* userData);
    int32_t (*writeMsTraceFile)(TamorHandle file, TamorHandle units, int64_t startDateTime,
                                TamorSymbolsFailureCallback onError, void* userData);
    /* "[hh:mm:ss.nnnnnnnnn]" of the instant in local time. */
    char* (*dateTimeStr)(int64_t dateTime);
} TamorSymbolsTraceFileWriter;

/* Integer constants of the library; each entry returns the value in its comment. */
typedef struct TamorSymbolsConstants {
    int64_t (*RESULT_SUCCESS)(void);           /* 0 */
    int64_t (*RESULT_NOT_INITIALIZED)(void);   /* -1 */
    int64_t (*RESULT_WORKER_FAILED)(void);     /* -4 */
    int64_t (*RESULT_OUT_OF_MEMORY)(void);     /* -6 */
    int64_t (*RESULT_INVALID_ARGUMENT)(void);  /* -7: also a stream id not in use */
    int64_t (*RESULT_CONFLICT)(void);          /* -8 */
    int64_t (*RESULT_ALREADY_STARTED)(void);   /* -9: also a trace already running */
    int64_t (*RESULT_FILE_OPEN_FAILED)(void);  /* -10: log or trace file */
    int64_t (*RESULT_SETTINGS_FAILED)(void);   /* -11 */
    int64_t (*RESULT_NO_FREE_SLOT)(void);      /* -12 */
    int64_t (*RESULT_JVM_ATTACH_FAILED)(void); /* -13 */
    int64_t (*RESULT_INTERNAL)(void);          /* -1000: also several failures together */
    int64_t (*PF_SOCKET_CLOSED)(void);         /* -3000 */
    int64_t (*PF_TAG_MISMATCH)(void);          /* -4003 */
    int64_t (*PF_DECRYPT_FAILED)(void);        /* -4004 */
    int64_t (*PF_AUTH_FAILED)(void);           /* -4005 */
    int64_t (*PF_FILE_NOT_FOUND)(void);        /* -6000 */
    int64_t (*JNI_VERSION)(void);              /* 0x10006 */
    int64_t (*MAX_STREAMS)(void);              /* 127 */
    int64_t (*MAX_STREAM_ID)(void);            /* 2147483647 */
    int64_t (*HEADER_SIZE)(void);              /* 64 */
    int64_t (*HEADER_SEQ_ROLLOVER)(void);      /* 2147483648 */
    int64_t (*HEADER_PTYPE_PARITY)(void);      /* 0xF0 */
    int64_t (*HEADER_AUDIO_BIT)(void);         /* 0x80 */
    int64_t (*HEADER_META_BIT)(void);          /* 0x40 */
    int64_t (*HEADER_KIND_MASK)(void);         /* 0xF0 */
    int64_t (*KIND_VIDEO)(void);               /* 1 */
    int64_t (*KIND_AUDIO)(void);               /* 2 */
    int64_t (*KIND_META)(void);                /* 3 */
    int64_t (*FRAME_NONE)(void);               /* 0 */
    int64_t (*FRAME_IDR)(void);                /* 1 */
    int64_t (*FRAME_REF_SLICE)(void);          /* 2 */
    int64_t (*FRAME_NONREF_SLICE)(void);       /* 3 */
    int64_t (*CONNECT_UNICAST)(void);          /* 1 */
    int64_t (*CONNECT_MULTICAST)(void);        /* 2 */
    int64_t (*CONNECT_USB)(void);              /* 3 */
    int64_t (*DATA_TYPE_MS)(void);             /* 0: media slice */
    int64_t (*DATA_TYPE_PP)(void);             /* 1: parity packet */
    int64_t (*MODE_READ)(void);                /* 0 */
    int64_t (*MODE_WRITE)(void);               /* 1 */
    int64_t (*LOG_OFF)(void);                  /* 0 */
    int64_t (*LOG_ERROR)(void);                /* 1 */
    int64_t (*LOG_WARN)(void);                 /* 2 */
    int64_t (*LOG_INFO)(void);                 /* 3 */
    int64_t (*LOG_DEBUG)(void);                /* 4 */
    int64_t (*TRACE_RECORD_SIZE)(void);        /* 16 */
    int64_t (*TRACE_DEFAULT_BUFFER_NUM)(void); /* 1048576 */
    int64_t (*TRACE_MAX_BUFFER_NUM)(void);     /* 134217727 */
} TamorSymbolsConstants;

/* The exported C functions of tamor_api.h, in name order. */
typedef struct TamorSymbolsEntries {
    int32_t (*Tamor_finalizeLib)(void);
    int32_t (*Tamor_finishTrace)(void);
    int32_t (*Tamor_getAudioFormat)(int32_t id, TamorAudioFormat* outFormat);
    int32_t (*Tamor_getVideoFormat)(int32_t id, TamorVideoFormat* outFormat);
    int32_t (*Tamor_initializeLib)(void);
    int32_t (*Tamor_putUsbData)(int32_t id, const uint8_t* data, int32_t dataSize);
    int32_t (*Tamor_registerCallbackHook)(int32_t id, const TamorCallbackInfo* callbackInfo);
    int32_t (*Tamor_start)(int32_t connectType, int32_t group, const char* bindAddress,
                           const char* address, const TamorCallbackInfo* callbackInfo,
                           const TamorStartOption* option);
    int32_t (*Tamor_startTrace)(int32_t bufferNum, bool isRingBuffer);
    int32_t (*Tamor_stop)(int32_t id);
    int32_t (*Tamor_switchConnect)(int32_t id, int32_t connectType, int32_t group,
                                   const char* bindAddress, const char* address,
                                   const TamorStartOption* option);
    int32_t (*Tamor_updateSettings)(void);
} TamorSymbolsEntries;

/*
 * The whole table: the generic entries, one block per public type (package functions after the
 * types of their package), the constants and the exported C functions. Every member is a
 * function pointer, none null.
 */
typedef struct TamorSymbols {
    TamorSymbolsGeneric generic;
    TamorSymbolsBuffer buffer;
    TamorSymbolsTamorError tamorError;
    TamorSymbolsBigEndian bigEndian;
    TamorSymbolsPlatformFile platformFile;
    TamorSymbolsPlatformFileMode platformFileMode;
    TamorSymbolsPfContext pfContext;
    TamorSymbolsAudioFormat audioFormat;
    TamorSymbolsCallbackInfo callbackInfo;
    TamorSymbolsDataLostInfo dataLostInfo;
    TamorSymbolsDebugEventInfo debugEventInfo;
    TamorSymbolsTamorInterface tamorInterface;
    TamorSymbolsOutputInfo outputInfo;
    TamorSymbolsStartOption startOption;
    TamorSymbolsVideoFormat videoFormat;
    TamorSymbolsJvm jvm;
    TamorSymbolsTraceSpecInfo traceSpecInfo;
    TamorSymbolsTraceObjectInfo traceObjectInfo;
    TamorSymbolsTraceFileInfo traceFileInfo;
    TamorSymbolsTraceFileReader traceFileReader;
    TamorSymbolsTraceInfo traceInfo;
    TamorSymbolsTraceList traceInfoList;
    TamorSymbolsPacketTraceInfo packetTraceInfo;
    TamorSymbolsTraceList packetTraceInfoList;
    TamorSymbolsMsTraceInfo msTraceInfo;
    TamorSymbolsTraceList msTraceInfoList;
    TamorSymbolsTraceAnalyser traceAnalyser;
    TamorSymbolsTraceFileWriter traceFileWriter;
    TamorSymbolsConstants constants;
    TamorSymbolsEntries entries;
} TamorSymbols;

/* Number of function pointers in the table. */
#define TAMOR_SYMBOLS_COUNT 420

#ifdef __cplusplus
static_assert(sizeof(TamorSymbols) == TAMOR_SYMBOLS_COUNT * sizeof(void (*)(void)),
              "TamorSymbols holds only function pointers");
#else
_Static_assert(sizeof(TamorSymbols) == TAMOR_SYMBOLS_COUNT * sizeof(void (*)(void)),
               "TamorSymbols holds only function pointers");
#endif

/* The library's table; the same constant table on every call. */
TAMOR_API const TamorSymbols* libstreamrecv_symbols(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAMOR_TAMOR_SYMBOLS_H */
