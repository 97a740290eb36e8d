#pragma once

#include "rxlib/container/tamor_callback_info.h"

namespace tamor {

// The callback set of a stream started from Java: its members are Java adapters whose global
// references a Java thread must delete once the stream is done with them. Being this type is
// what tells the release function that the set belongs to Java.
struct JniCallbackInfo final : TamorCallbackInfo {};

}  // namespace tamor
