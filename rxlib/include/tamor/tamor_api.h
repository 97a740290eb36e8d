/*
 * Public C interface of libstreamrecv: records that cross the C boundary, the host's callback
 * tables and the exported entry points.
 *
 * Layouts are the library's binary interface on x86-64 (natural alignment, 8-byte pointers);
 * every size and field offset is pinned by the static assertions at the end of this file.
 *
 * Result codes: 0 success (Tamor_start returns the new stream id, 0 or greater), negative on
 * failure; every entry but Tamor_initializeLib returns -1 while the library is not initialised.
 * Entries run on the caller's thread, may be called from several threads at once, and block
 * until the library's interface worker has done their work.
 */
#ifndef TAMOR_TAMOR_API_H
#define TAMOR_TAMOR_API_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define TAMOR_API __attribute__((visibility("default")))
#else
#define TAMOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Stream kinds, everywhere an int32. */
#define TAMOR_KIND_VIDEO 1
#define TAMOR_KIND_AUDIO 2
#define TAMOR_KIND_META 3

/* Frame types of TamorOutputInfo. */
#define TAMOR_FRAME_NONE 0         /* audio, metadata and live-view JPEG */
#define TAMOR_FRAME_IDR 1          /* IDR picture */
#define TAMOR_FRAME_REF_SLICE 2    /* reference slice */
#define TAMOR_FRAME_NONREF_SLICE 3 /* non-reference slice */

/* Result codes of the entries. Codes of the platform library pass through unchanged. */
#define TAMOR_RESULT_SUCCESS 0
#define TAMOR_RESULT_NOT_INITIALIZED (-1)
#define TAMOR_RESULT_WORKER_FAILED (-4) /* a worker thread could not be created */
#define TAMOR_RESULT_OUT_OF_MEMORY (-6)
#define TAMOR_RESULT_INVALID_ARGUMENT (-7) /* also a stream id that is not in use */
/* -8 has three meanings. A USB start while a UDP stream runs or the reverse, or an operation
 * that the stream does not support (USB data for a stream without USB intake, a callback hook
 * on a stream started with C callbacks): */
#define TAMOR_RESULT_CONFLICT (-8)
/* Stopping a stage that was never started, or using one after it was destroyed: */
#define TAMOR_RESULT_NOT_STARTED (-8)
/* Refused inside a callback, because the call would wait for that very callback: from a data or
 * debug callback, Tamor_stop, Tamor_switchConnect and Tamor_registerCallbackHook of the
 * callback's own stream, and Tamor_finalizeLib (from the stream-lost callback as well); and any
 * other call from a data or debug callback that would otherwise wait behind the stop, switch or
 * hook of the callback's own stream or the library's finalisation, once that has begun (a
 * live-view focal record counts as a callback of the video stream too). Each refusal logs a
 * warning naming the operation. Everything else works inside a callback, format queries included;
 * a query of a stream that finalisation has taken answers -7. */
#define TAMOR_RESULT_REFUSED_IN_CALLBACK (-8)
#define TAMOR_RESULT_ALREADY_STARTED (-9)    /* same parameters as a running stream, or a trace */
#define TAMOR_RESULT_FILE_OPEN_FAILED (-10)  /* log or trace file */
#define TAMOR_RESULT_SETTINGS_FAILED (-11)   /* reading a settings file */
#define TAMOR_RESULT_NO_FREE_SLOT (-12)      /* 127 streams already */
#define TAMOR_RESULT_JVM_ATTACH_FAILED (-13) /* attaching to or detaching from the Java VM */
#define TAMOR_RESULT_INTERNAL (-1000)        /* internal failure, or several failures together */

/*
 * Start option of Tamor_start and Tamor_switchConnect; a null pointer means all defaults and no
 * keys. The library copies what it needs during the call.
 */
typedef struct TamorStartOption {
    int32_t videoPort;        /* UDP port of video; 0 = default */
    int32_t audioPort;        /* 0 = default, -1 = no audio */
    int32_t metaPort;         /* 0 = default, -1 = no metadata */
    int32_t downTimeLimit;    /* no-packet limit in units of 2^20 ns; <= 0 = no detection */
    const uint8_t* secretKey; /* decryption key or null */
    int32_t secretKeyLen;     /* 0 none, 1 = 16 bytes, 2 = 32 bytes */
    const uint8_t* iv;        /* first 8 bytes of the 16-byte cipher IV, or null */
    const uint8_t* authKey;   /* authentication key or null */
    int32_t authKeyLen;       /* 0 none, 1 = 32 bytes */
} TamorStartOption;

/*
 * One delivered unit: a video frame, an audio unit or a metadata record. Owned by the library
 * (one record per data callback entry, rewritten before every call); `data` is valid only until
 * the callback returns.
 */
typedef struct TamorOutputInfo {
    const uint8_t* data; /* first byte of the unit, inside a library frame buffer */
    int32_t size;        /* byte count of the unit */
    int64_t pts;         /* presentation time from the stream header */
    int64_t dts;         /* decoding time from the stream header */
    int32_t kind;        /* stream kind of the callback entry */
    int32_t format;      /* media format of the unit */
    int32_t frameType;   /* TAMOR_FRAME_* */
} TamorOutputInfo;

/* Passed with a unit only when some of its media slices were lost; owned by the library. */
typedef struct TamorDataLostInfo {
    int32_t totalSlices; /* media slices the unit consists of */
    int32_t lostSlices;  /* media slices lost; non-zero whenever the record is passed */
} TamorDataLostInfo;

/* Counters of one stream kind over the last second. */
typedef struct TamorDebugEventInfo {
    float fecNeededRatio;     /* blocks needing recovery / all blocks; 0 when no block */
    int32_t fecRecoverFailed; /* FEC recoveries that failed */
    int32_t decryptFailed;    /* packets whose decryption failed */
    int32_t authFailed;       /* packets whose authentication failed */
    int32_t heavyPacketLoss;  /* heavy-loss events of the in-order checker */
    int32_t jpegSliceError;   /* live-view frames whose JPEG part could not be cut out */
    int32_t metaSliceError;   /* live-view frames whose focal-frame part could not be cut out */
} TamorDebugEventInfo;

/* Current video format of a stream, copied out by Tamor_getVideoFormat. */
typedef struct TamorVideoFormat {
    int32_t mediaFormat;
    int64_t bitRate; /* bits per second */
    int32_t frameRate;
    int32_t width;
    int32_t height;
} TamorVideoFormat;

/* Current audio format of a stream, copied out by Tamor_getAudioFormat. */
typedef struct TamorAudioFormat {
    int32_t mediaFormat;
    int64_t bitRate; /* bits per second */
    int32_t sampleRate;
    int32_t channel;
} TamorAudioFormat;

/*
 * Callback functions. Each takes the entry's userData first, unchanged.
 *
 * Threads: all data and debug functions of one kind are called on that kind's receiver worker,
 * one call at a time and in order; the three kinds run on three different workers and may call
 * the host concurrently. Don't block in them: the receiver delivers nothing else of that kind
 * meanwhile, and the frame buffer behind TamorOutputInfo.data is not refilled until the call has
 * returned. Copy what you need to keep.
 */

/*
 * Data table entry 0. lostInfo is null when no media slice of the unit was lost. A callback that
 * takes longer than the stream's unit interval makes the library drop the oldest units not yet
 * delivered once its bounded backlog is full; their media slices count in both
 * fields of the loss record of the next unit delivered, and as lost in the packet statistics.
 */
typedef void (*TamorOnReceiveData)(void* userData, int32_t id, const TamorOutputInfo* outputInfo,
                                   const TamorDataLostInfo* lostInfo);

/*
 * Common table entry 0: every enabled kind of the stream received nothing within the down-time
 * limit. Runs on the library's interface worker: don't block, and don't call Tamor_finalizeLib
 * from here (it waits for that worker to end).
 */
typedef void (*TamorOnLostReceiving)(void* userData, int32_t id);

/*
 * Debug table entry 0: the stream as read from its first accepted packet: parity packets per FEC
 * block (0 without FEC), cipher algorithm, key length code, authentication field, and 1 when the
 * authentication field is non-zero else 0.
 */
typedef void (*TamorOnNotifyPacketSpec)(void* userData, int32_t id, int32_t parityPackets,
                                        int32_t cryptAlgo, int32_t keyLength, int32_t auth,
                                        int32_t hasAuth);

/* Debug table entry 1: bits, packets and lost packets of the last second; lost / (packets+lost). */
typedef void (*TamorOnNotifyPacketInfo)(void* userData, int32_t id, int64_t bitRate,
                                        int32_t packets, int32_t lost, float lossRate);

/* Debug table entry 2: the counters of the last second. */
typedef void (*TamorOnNotifyDebugEvent)(void* userData, int32_t id,
                                        const TamorDebugEventInfo* eventInfo);

/* Data table: entry 0 must not be null. */
typedef struct TamorDataCallbackTable {
    TamorOnReceiveData onReceiveData;
} TamorDataCallbackTable;

/* Common table: entry 0 must not be null when the table is given. */
typedef struct TamorCommonCallbackTable {
    TamorOnLostReceiving onLostReceiving;
} TamorCommonCallbackTable;

/* Debug table: a null entry means that event is not reported. */
typedef struct TamorDebugCallbackTable {
    TamorOnNotifyPacketSpec onNotifyPacketSpec;
    TamorOnNotifyPacketInfo onNotifyPacketInfo;
    TamorOnNotifyDebugEvent onNotifyDebugEvent;
} TamorDebugCallbackTable;

/* One callback entry: the host value and the entry's function table (or null). */
typedef struct TamorCallback {
    void* userData;
    const void* callback; /* TamorDataCallbackTable*, TamorCommonCallbackTable* or
                             TamorDebugCallbackTable* according to the entry */
} TamorCallback;

/*
 * The host's callback set. Read only during the call that passes it (Tamor_start,
 * Tamor_registerCallbackHook); the library copies the userData values and function pointers, so
 * the record and tables may be released afterwards. The functions must stay callable until the
 * stream is stopped.
 */
typedef struct TamorCallbackInfo {
    TamorCallback videoCb;      /* data table, required */
    TamorCallback audioCb;      /* data table, required */
    TamorCallback metaCb;       /* data table, required */
    TamorCallback commonCb;     /* common table, optional */
    TamorCallback videoDebugCb; /* debug table, optional */
    TamorCallback audioDebugCb; /* debug table, optional */
    TamorCallback metaDebugCb;  /* debug table, optional */
} TamorCallbackInfo;

/* Creates the library's interface object and worker; 0 when already initialised. */
TAMOR_API int32_t Tamor_initializeLib(void);
/* Stops and destroys every stream, finishes the trace and ends the worker. Not from a callback. */
TAMOR_API int32_t Tamor_finalizeLib(void);
/* Starts a stream; returns its id (>= 0) or a negative code. Texts may be null (absent). */
TAMOR_API int32_t Tamor_start(int32_t connectType, int32_t group, const char* bindAddress,
                              const char* address, const TamorCallbackInfo* callbackInfo,
                              const TamorStartOption* option);
TAMOR_API int32_t Tamor_stop(int32_t id);
/* Restarts the stream with new connection parameters, keeping its callbacks. */
TAMOR_API int32_t Tamor_switchConnect(int32_t id, int32_t connectType, int32_t group,
                                      const char* bindAddress, const char* address,
                                      const TamorStartOption* option);
/* Feeds bytes of the USB stream to a stream started for USB. */
TAMOR_API int32_t Tamor_putUsbData(int32_t id, const uint8_t* data, int32_t dataSize);
TAMOR_API int32_t Tamor_getVideoFormat(int32_t id, TamorVideoFormat* outFormat);
TAMOR_API int32_t Tamor_getAudioFormat(int32_t id, TamorAudioFormat* outFormat);
/* Re-reads the settings files. */
TAMOR_API int32_t Tamor_updateSettings(void);
/* Starts the in-memory trace of bufferNum records (0 = default). */
TAMOR_API int32_t Tamor_startTrace(int32_t bufferNum, bool isRingBuffer);
/* Finishes the trace and writes its file. */
TAMOR_API int32_t Tamor_finishTrace(void);
/* Hooks C data callbacks into a stream started with managed callbacks. */
TAMOR_API int32_t Tamor_registerCallbackHook(int32_t id, const TamorCallbackInfo* callbackInfo);

#ifdef __cplusplus
} /* extern "C" */
#define TAMOR_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#define TAMOR_ALIGNOF(type) alignof(type)
#else
#define TAMOR_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#define TAMOR_ALIGNOF(type) _Alignof(type)
#endif

#if defined(__x86_64__)
#define TAMOR_LAYOUT(type, size, align) \
    TAMOR_LAYOUT_ASSERT(sizeof(type) == (size) && TAMOR_ALIGNOF(type) == (align), #type " layout")
#define TAMOR_OFFSET(type, field, off) \
    TAMOR_LAYOUT_ASSERT(offsetof(type, field) == (off), #type "." #field " offset")

TAMOR_LAYOUT(TamorStartOption, 56, 8);
TAMOR_OFFSET(TamorStartOption, videoPort, 0);
TAMOR_OFFSET(TamorStartOption, audioPort, 4);
TAMOR_OFFSET(TamorStartOption, metaPort, 8);
TAMOR_OFFSET(TamorStartOption, downTimeLimit, 12);
TAMOR_OFFSET(TamorStartOption, secretKey, 16);
TAMOR_OFFSET(TamorStartOption, secretKeyLen, 24);
TAMOR_OFFSET(TamorStartOption, iv, 32);
TAMOR_OFFSET(TamorStartOption, authKey, 40);
TAMOR_OFFSET(TamorStartOption, authKeyLen, 48);

TAMOR_LAYOUT(TamorCallback, 16, 8);
TAMOR_OFFSET(TamorCallback, userData, 0);
TAMOR_OFFSET(TamorCallback, callback, 8);

TAMOR_LAYOUT(TamorCallbackInfo, 112, 8);
TAMOR_OFFSET(TamorCallbackInfo, videoCb, 0);
TAMOR_OFFSET(TamorCallbackInfo, audioCb, 16);
TAMOR_OFFSET(TamorCallbackInfo, metaCb, 32);
TAMOR_OFFSET(TamorCallbackInfo, commonCb, 48);
TAMOR_OFFSET(TamorCallbackInfo, videoDebugCb, 64);
TAMOR_OFFSET(TamorCallbackInfo, audioDebugCb, 80);
TAMOR_OFFSET(TamorCallbackInfo, metaDebugCb, 96);

TAMOR_LAYOUT(TamorDataCallbackTable, 8, 8);
TAMOR_OFFSET(TamorDataCallbackTable, onReceiveData, 0);
TAMOR_LAYOUT(TamorCommonCallbackTable, 8, 8);
TAMOR_OFFSET(TamorCommonCallbackTable, onLostReceiving, 0);
TAMOR_LAYOUT(TamorDebugCallbackTable, 24, 8);
TAMOR_OFFSET(TamorDebugCallbackTable, onNotifyPacketSpec, 0);
TAMOR_OFFSET(TamorDebugCallbackTable, onNotifyPacketInfo, 8);
TAMOR_OFFSET(TamorDebugCallbackTable, onNotifyDebugEvent, 16);

TAMOR_LAYOUT(TamorOutputInfo, 48, 8);
TAMOR_OFFSET(TamorOutputInfo, data, 0);
TAMOR_OFFSET(TamorOutputInfo, size, 8);
TAMOR_OFFSET(TamorOutputInfo, pts, 16);
TAMOR_OFFSET(TamorOutputInfo, dts, 24);
TAMOR_OFFSET(TamorOutputInfo, kind, 32);
TAMOR_OFFSET(TamorOutputInfo, format, 36);
TAMOR_OFFSET(TamorOutputInfo, frameType, 40);

TAMOR_LAYOUT(TamorDataLostInfo, 8, 4);
TAMOR_OFFSET(TamorDataLostInfo, totalSlices, 0);
TAMOR_OFFSET(TamorDataLostInfo, lostSlices, 4);

TAMOR_LAYOUT(TamorDebugEventInfo, 28, 4);
TAMOR_OFFSET(TamorDebugEventInfo, fecNeededRatio, 0);
TAMOR_OFFSET(TamorDebugEventInfo, fecRecoverFailed, 4);
TAMOR_OFFSET(TamorDebugEventInfo, decryptFailed, 8);
TAMOR_OFFSET(TamorDebugEventInfo, authFailed, 12);
TAMOR_OFFSET(TamorDebugEventInfo, heavyPacketLoss, 16);
TAMOR_OFFSET(TamorDebugEventInfo, jpegSliceError, 20);
TAMOR_OFFSET(TamorDebugEventInfo, metaSliceError, 24);

TAMOR_LAYOUT(TamorVideoFormat, 32, 8);
TAMOR_OFFSET(TamorVideoFormat, mediaFormat, 0);
TAMOR_OFFSET(TamorVideoFormat, bitRate, 8);
TAMOR_OFFSET(TamorVideoFormat, frameRate, 16);
TAMOR_OFFSET(TamorVideoFormat, width, 20);
TAMOR_OFFSET(TamorVideoFormat, height, 24);

TAMOR_LAYOUT(TamorAudioFormat, 24, 8);
TAMOR_OFFSET(TamorAudioFormat, mediaFormat, 0);
TAMOR_OFFSET(TamorAudioFormat, bitRate, 8);
TAMOR_OFFSET(TamorAudioFormat, sampleRate, 16);
TAMOR_OFFSET(TamorAudioFormat, channel, 20);

#undef TAMOR_LAYOUT
#undef TAMOR_OFFSET
#endif /* x86-64 */
#undef TAMOR_ALIGNOF
#undef TAMOR_LAYOUT_ASSERT

#endif /* TAMOR_TAMOR_API_H */
