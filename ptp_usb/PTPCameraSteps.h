#pragma once

// What the transaction steps of PTPCamera share: buffer sizes and limits and their local
// results. Included by PTPCamera's own sources only.

#include <cstdint>

#include "ptp_usb/PTPCamera.h"
#include "ptp_usb/PtpContainer.h"

namespace ptp_usb::steps {

using container::kHeader;

inline constexpr uint32_t kContainerBuffer = 1024;
inline constexpr uint32_t kMaxSmallPayload = kContainerBuffer - kHeader;  // 1012
inline constexpr uint32_t kRequestFixed = sizeof(tagPTPVendorDataIn);     // 38
inline constexpr uint32_t kResponseFixed = sizeof(tagPTPVendorDataOut);   // 30
// One transfer never asks for more than libusb's int length holds, in whole packets.
inline constexpr uint32_t kMaxTransfer = 0x7FFFFE00;
inline constexpr uint32_t kDrainChunk = 1u << 20;
// What dropRest is asked for to drop a transmission to its end, whatever its length.
inline constexpr uint64_t kWholeTransmission = UINT64_MAX;
// Containers a phase skips (stale responses, leftovers of an earlier data phase) before it
// gives up.
inline constexpr int kMaxSkippedContainers = 64;
// How long the drain after a failed phase waits for more of the camera's transmission: a camera
// quiet for this long has ended it. Its reads ask for little enough that even a full-speed
// device fills one well within that wait.
inline constexpr uint32_t kDrainQuietMs = 200;
inline constexpr uint32_t kQuietDrainChunk = 64u << 10;

inline constexpr uint16_t kRcOk = 0x2001, kRcSessionAlreadyOpen = 0x201E, kRcSkip = 0x02FD;

// Local results of the transaction steps; they never leave escapeCommand.
inline constexpr int kStepOk = kRcOk;
inline constexpr int kStepTransferFailed = 0x2FF;
inline constexpr int kStepUnexpectedType = 0x2FE;
inline constexpr int kStepTooManyStrays = 0x2FB;
inline constexpr int kStepMalformed = 0x2FA;
inline constexpr int kStepResponseInstead = 0x2F9;
inline constexpr int kStepOwnContainerAhead = 0x2F8;
inline constexpr int kStepOwnData = 0x2F7;
inline constexpr int kStepAmbiguous = 0x2F6;

}  // namespace ptp_usb::steps
