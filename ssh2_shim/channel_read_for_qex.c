/* Channel read for a relay that serves several channels of one session from a single select.
 *
 * Reading one channel may make libssh2 pull packets for other channels off the socket; those
 * bytes then wait in the session's queue while the socket no longer signals them. The caller
 * passes the channels it has already served in its current pass, and learns through
 * QEX_OTHER_CHANNEL_PENDING that one of them must be read again without waiting for select.
 *
 * Results: >0 bytes read; 0 end of stream; LIBSSH2_ERROR_EAGAIN nothing for this channel now;
 * QEX_OTHER_CHANNEL_PENDING nothing for this channel, but a listed channel has queued data or
 * end of stream; any other negative value this channel failed (also for a null channel). */
#include <libssh2.h>
#include <stddef.h>

#define QEX_OTHER_CHANNEL_PENDING (-3737)

static int has_queued_input(LIBSSH2_CHANNEL* channel) {
    /* Stream 0 data, or an end of stream that the next read would report. */
    return libssh2_poll_channel_read(channel, 0) == 1 || libssh2_channel_eof(channel) == 1;
}

__attribute__((visibility("default"))) ssize_t libssh2_channel_read_ex_for_qex(
    LIBSSH2_CHANNEL* channel, int stream_id, char* buf, size_t buflen, LIBSSH2_CHANNEL** served,
    int served_count) {
    if (channel == NULL)
        return LIBSSH2_ERROR_BAD_USE;
    ssize_t result = libssh2_channel_read_ex(channel, stream_id, buf, buflen);
    if (result != LIBSSH2_ERROR_EAGAIN || served == NULL)
        return result;
    for (int i = 0; i < served_count; ++i) {
        if (served[i] != NULL && served[i] != channel && has_queued_input(served[i]))
            return QEX_OTHER_CHANNEL_PENDING;
    }
    return LIBSSH2_ERROR_EAGAIN;
}
