/*
 * Binds the libssh2 functions the client calls from a library handle already loaded, filling the
 * function pointers of an Ssh2Api by name with dlsym. LoadSsh2Api reports whether every required
 * entry was found, while two optional entries may stay null. Ssh2SessionFailed sorts libssh2 error
 * codes into those that end a session and the rest.
 */
#include "ptp_ip/Ssh2Api.h"

#include <dlfcn.h>

namespace {

template <typename Fn>
bool Bind(void* handle, const char* name, Fn& entry) {
    // The symbol address is cast to the pointer type of the field; a name not found leaves the
    // field null and returns false.
    entry = reinterpret_cast<Fn>(dlsym(handle, name));
    return entry != nullptr;
}

}  // namespace

bool LoadSsh2Api(void* handle, Ssh2Api& api) {
    // Every lookup runs, so a missing name does not hide the ones after it from a debugger.
    bool all = true;
    // &= on a bool keeps each result without short-circuiting, so all stays false after the first
    // miss while the later lookups still run.
    all &= Bind(handle, "libssh2_init", api.init);
    all &= Bind(handle, "libssh2_exit", api.exit);
    all &= Bind(handle, "libssh2_session_init_ex", api.session_init_ex);
    all &= Bind(handle, "libssh2_session_abstract", api.session_abstract);
    all &= Bind(handle, "libssh2_session_handshake", api.session_handshake);
    all &= Bind(handle, "libssh2_keepalive_config", api.keepalive_config);
    all &= Bind(handle, "libssh2_session_method_pref", api.session_method_pref);
    all &= Bind(handle, "libssh2_session_supported_algs", api.session_supported_algs);
    all &= Bind(handle, "libssh2_free", api.free);
    all &= Bind(handle, "libssh2_session_methods", api.session_methods);
    all &= Bind(handle, "libssh2_session_set_blocking", api.session_set_blocking);
    all &= Bind(handle, "libssh2_session_last_error", api.session_last_error);
    all &= Bind(handle, "libssh2_channel_free", api.channel_free);
    all &= Bind(handle, "libssh2_session_disconnect_ex", api.session_disconnect_ex);
    all &= Bind(handle, "libssh2_session_free", api.session_free);
    all &= Bind(handle, "libssh2_hostkey_hash", api.hostkey_hash);
    all &= Bind(handle, "libssh2_userauth_list", api.userauth_list);
    all &= Bind(handle, "libssh2_userauth_password_ex", api.userauth_password_ex);
    all &= Bind(handle, "libssh2_userauth_keyboard_interactive_ex",
                api.userauth_keyboard_interactive_ex);
    all &= Bind(handle, "libssh2_channel_write_ex", api.channel_write_ex);
    all &= Bind(handle, "libssh2_channel_read_ex_for_qex", api.channel_read_ex_for_qex);
    all &= Bind(handle, "libssh2_channel_eof", api.channel_eof);
    all &= Bind(handle, "libssh2_channel_direct_tcpip_ex", api.channel_direct_tcpip_ex);
    // Not among the required entries: without them a write that waits stays in place, as
    // before, and the relay reads again after every write that waits.
    Bind(handle, "libssh2_session_block_directions", api.session_block_directions);
    Bind(handle, "libssh2_poll_channel_read", api.poll_channel_read);
    return all;
}

bool Ssh2SessionFailed(int code) {
    // True for transport, socket, key-exchange, encryption, compression and protocol errors and
    // for bad use; any other code, including LIBSSH2_ERROR_EAGAIN and 0, gives false.
    switch (code) {
        case LIBSSH2_ERROR_INVALID_MAC:
        case LIBSSH2_ERROR_KEX_FAILURE:
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
        case LIBSSH2_ERROR_DECRYPT:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_PROTO:
        case LIBSSH2_ERROR_ZLIB:
        case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        case LIBSSH2_ERROR_BAD_USE:
        case LIBSSH2_ERROR_COMPRESS:
        case LIBSSH2_ERROR_SOCKET_RECV:
        case LIBSSH2_ERROR_ENCRYPT:
        case LIBSSH2_ERROR_BAD_SOCKET:
            return true;
        default:
            return false;
    }
}
