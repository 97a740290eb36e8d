#pragma once

// Status codes of the utility library: 0 is success, the high byte names the family.
// Every xperr value lives here, so each family is listed once.

#include <cstdint>

using xperr = int32_t;  // a 16-bit status carried in a 32-bit integer

inline constexpr xperr XPERR_OK = 0;

// General (0x80xx).
inline constexpr xperr XPERR_INVALID_ARGUMENT = 0x8000;
inline constexpr xperr XPERR_NOT_SUPPORTED = 0x8001;

// File system (0x81xx).
inline constexpr xperr XPERR_FS_FAILED = 0x8100;                   // any other failure
inline constexpr xperr XPERR_FS_NOT_OPEN_OR_WRONG_KIND = 0x8101;   // or a path of the wrong kind
inline constexpr xperr XPERR_FS_INVALID_ARGUMENT = 0x8102;
inline constexpr xperr XPERR_FS_END_OF_FILE = 0x8103;
inline constexpr xperr XPERR_FS_NOT_FOUND = 0x8105;
inline constexpr xperr XPERR_FS_DIR_NOT_FOUND = 0x8106;
inline constexpr xperr XPERR_FS_ALREADY_OPEN = 0x8107;
inline constexpr xperr XPERR_FS_ACCESS_DENIED = 0x8108;
inline constexpr xperr XPERR_FS_NO_SPACE = 0x8109;
inline constexpr xperr XPERR_FS_ALREADY_EXISTS = 0x810A;
inline constexpr xperr XPERR_FS_TOO_MANY_OPEN_FILES = 0x810B;
inline constexpr xperr XPERR_FS_OPEN_FAILED = 0x810D;
inline constexpr xperr XPERR_FS_NOT_OPEN = 0x810E;
inline constexpr xperr XPERR_FS_REMOVE_FAILED = 0x810F;
inline constexpr xperr XPERR_FS_READ_FAILED = 0x8110;
inline constexpr xperr XPERR_FS_WRITE_FAILED = 0x8111;
inline constexpr xperr XPERR_FS_INVALID_PATH = 0x8112;
inline constexpr xperr XPERR_FS_COPY_FAILED = 0x8113;
inline constexpr xperr XPERR_FS_RENAME_FAILED = 0x8114;
inline constexpr xperr XPERR_FS_CANCELLED = 0x8115;
inline constexpr xperr XPERR_FS_DATETIME_NOT_SETTABLE = 0x8116;
inline constexpr xperr XPERR_FS_DIR_NOT_EMPTY = 0x8117;

// Synchronisation and threads (0x82xx).
inline constexpr xperr XPERR_SYNC_FAILED = 0x8200;         // other failure of a thread or lock call
inline constexpr xperr XPERR_SYNC_BUSY = 0x8201;           // busy or timed out
inline constexpr xperr XPERR_SYNC_NOT_PERMITTED = 0x8202;  // e.g. unlocking a mutex not owned
inline constexpr xperr XPERR_SYNC_NOT_IMPLEMENTED = 0x8203;
inline constexpr xperr XPERR_SYNC_SEMAPHORE_GONE = 0x8204;  // named mutex without its IPC set
inline constexpr xperr XPERR_SYNC_JOIN_SELF = 0x8205;
inline constexpr xperr XPERR_SYNC_INVALID_ARGUMENT = 0x8206;
inline constexpr xperr XPERR_SYNC_PRIORITY_REFUSED = 0x8207;

// Memory and resources (0x84xx).
inline constexpr xperr XPERR_RESOURCE_UNAVAILABLE = 0x8401;
