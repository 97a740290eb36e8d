/*
 * Builds the two function tables that forward to the real libstreamrecv_pf calls, each a constexpr
 * static made once. It also points currentDirectoryApi at the real file table by default.
 */
#include "rxlib/pf/pf_api.h"

namespace tamor {

const PfFileApi& realPfFileApi() noexcept {
    // Entries must follow the struct's member order, since aggregate initialisation fills the
    // members in that order.
    static constexpr PfFileApi api = {
        pf_file_open_read,
        pf_file_open_write,
        pf_file_read,
        pf_file_write,
        pf_file_get_size,
        pf_file_flush,
        pf_file_close,
        pf_file_destroy,
        pf_file_get_last_error_msg,
        pf_get_current_directory,
    };
    return api;
}

const PfSocketApi& realPfSocketApi() noexcept {
    static constexpr PfSocketApi api = {
        pf_udp_create_unicast_socket,
        pf_udp_create_multicast_socket,
        pf_udp_register_source_address,
        pf_udp_unregister_source_address,
        pf_udp_receive,
        pf_udp_close_socket,
        pf_udp_destroy,
        pf_udp_get_last_error_msg,
        pf_udp_buffered,
        pf_udp_expect,
    };
    return api;
}

// Not const, so it can point at another table; PlatformFile::getCurrentDirectory calls through it.
const PfFileApi* currentDirectoryApi = &realPfFileApi();

}  // namespace tamor
