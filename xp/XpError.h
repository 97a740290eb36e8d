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
