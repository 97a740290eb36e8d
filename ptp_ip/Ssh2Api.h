// The libssh2 entries the SSH session uses, bound at run time from the library loaded as
// "libssh2.so" (the platform shim, which adds the multi-channel read to the installed library).
#pragma once

#include <libssh2.h>

#include <sys/types.h>

// Channel read that also reports pending input of channels already served in the same pass.
using Ssh2ChannelReadForQex = ssize_t (*)(LIBSSH2_CHANNEL* channel, int streamId, char* buffer,
                                          size_t bufferSize, LIBSSH2_CHANNEL** served,
                                          int servedCount);

// Result of Ssh2ChannelReadForQex: nothing for this channel, but a served channel has input.
inline constexpr ssize_t kSsh2OtherChannelPending = -3737;

struct Ssh2Api {
    decltype(&libssh2_init) init = nullptr;
    decltype(&libssh2_exit) exit = nullptr;
    decltype(&libssh2_session_init_ex) session_init_ex = nullptr;
    decltype(&libssh2_session_abstract) session_abstract = nullptr;
    decltype(&libssh2_session_handshake) session_handshake = nullptr;
    decltype(&libssh2_keepalive_config) keepalive_config = nullptr;
    decltype(&libssh2_session_method_pref) session_method_pref = nullptr;
    decltype(&libssh2_session_supported_algs) session_supported_algs = nullptr;
    decltype(&libssh2_free) free = nullptr;
    decltype(&libssh2_session_methods) session_methods = nullptr;
    decltype(&libssh2_session_set_blocking) session_set_blocking = nullptr;
    decltype(&libssh2_session_last_error) session_last_error = nullptr;
    decltype(&libssh2_channel_free) channel_free = nullptr;
    decltype(&libssh2_session_disconnect_ex) session_disconnect_ex = nullptr;
    decltype(&libssh2_session_free) session_free = nullptr;
    decltype(&libssh2_hostkey_hash) hostkey_hash = nullptr;
    decltype(&libssh2_userauth_list) userauth_list = nullptr;
    decltype(&libssh2_userauth_password_ex) userauth_password_ex = nullptr;
    decltype(&libssh2_userauth_keyboard_interactive_ex) userauth_keyboard_interactive_ex = nullptr;
    decltype(&libssh2_channel_write_ex) channel_write_ex = nullptr;
    Ssh2ChannelReadForQex channel_read_ex_for_qex = nullptr;
    decltype(&libssh2_channel_eof) channel_eof = nullptr;
    decltype(&libssh2_channel_direct_tcpip_ex) channel_direct_tcpip_ex = nullptr;
    // Tells a write that waits for the server's window from one that holds half a packet;
    // optional, may stay null.
    decltype(&libssh2_session_block_directions) session_block_directions = nullptr;
    // Tells whether input for a channel waits in the session's queue, where the socket no longer
    // signals it; optional, may stay null.
    decltype(&libssh2_poll_channel_read) poll_channel_read = nullptr;
};

// Looks up every entry in HANDLE; true only when all the required ones were found.
bool LoadSsh2Api(void* handle, Ssh2Api& api);

// Whether CODE, from a call on a channel that exists, means that the session itself cannot go
// on: its socket or its transport failed, or another call left half a packet behind.
bool Ssh2SessionFailed(int code);
