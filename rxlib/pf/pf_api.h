/*
 * Declares one function pointer for each platform call, with the platform's own signature, and the
 * accessors for the real tables. Codes are int32_t with the platform's meaning, and new handles
 * come back through the pf_file** and pf_udp_socket** out-parameters.
 */
#pragma once

#include <cstdint>

#include "rxlib/stage/factories.h"
#include "streamrecv_pf/streamrecv_pf.h"

namespace tamor {

// The platform functions the wrappers call, as tables, so that tests can put a failing platform
// under the real wrapper code. The real tables forward to libstreamrecv_pf.
struct PfFileApi {
    // dir may be null: the open wrapper passes null when no directory is given.
    int32_t (*openRead)(const char* dir, const char* name, pf_file** out);
    int32_t (*openWrite)(const char* dir, const char* name, pf_file** out);
    int32_t (*read)(pf_file* file, void* buf, int32_t count);
    int32_t (*write)(pf_file* file, const void* buf, int32_t count);
    // Gives 64 bits; PlatformFileCPP turns values outside int32_t into an internal error code.
    int64_t (*getSize)(pf_file* file);
    int32_t (*flush)(pf_file* file);
    int32_t (*close)(pf_file* file);
    int32_t (*destroy)(pf_file* file);
    // After a failed open the wrapper calls this with whatever handle the open stored, possibly
    // null.
    const char* (*lastErrorMessage)(pf_file* file);
    const char* (*currentDirectory)();
};

struct PfSocketApi {
    int32_t (*createUnicast)(int32_t port, const char* bind, pf_udp_socket** out);
    int32_t (*createMulticast)(int32_t port, const char* bind, const char* group,
                               pf_udp_socket** out);
    int32_t (*registerSource)(pf_udp_socket* sock, const char* addr);
    int32_t (*unregisterSource)(pf_udp_socket* sock, int32_t slot);
    int32_t (*receive)(pf_udp_socket* sock, uint8_t* buf, int32_t capacity);
    int32_t (*close)(pf_udp_socket* sock);
    int32_t (*destroy)(pf_udp_socket* sock);
    const char* (*lastErrorMessage)(pf_udp_socket* sock);
    int32_t (*buffered)(pf_udp_socket* sock);
    void (*expect)(pf_udp_socket* sock, int32_t datagrams);
};

// Each returns the same static table on every call.
const PfFileApi& realPfFileApi() noexcept;
const PfSocketApi& realPfSocketApi() noexcept;

}  // namespace tamor
