/*
 * libstreamrecv_pf: the platform layer of the stream receiver.
 *
 * Files (POSIX), UDP sockets (IPv4), Reed-Solomon erasure coding over GF(2^8) and packet
 * cipher/authentication, behind a C interface with opaque handles.
 *
 * Common rules
 * - Every function returns int32_t (pf_file_get_size: int64_t): 0 or more is success, a negative
 *   value is a failure code from the tables below. Codes are grouped by family:
 *   -3000.. UDP, -4000.. cipher, -5000.. Reed-Solomon, -6000.. files; their names are in
 *   pf_result_codes.h.
 * - Create functions take `T** out`. On success *out holds the new handle. On failure *out holds a
 *   handle that only carries the failure message (read it with the family's
 *   *_get_last_error_msg, then free it with the family's destroy function), or NULL when not even
 *   that could be made (then *_get_last_error_msg(NULL) gives the message).
 * - *_get_last_error_msg(handle) returns the message of the last failure on that handle, or NULL
 *   when there was none. With a NULL handle it returns the calling thread's last failure that had
 *   no handle to hold it. The text is UTF-8, owned by the library, and stays valid until the
 *   calling thread's next *_get_last_error_msg or pf_get_current_directory call.
 * - Destroy functions accept NULL and return 0.
 * - A handle is used by one thread at a time, with the exceptions written at the UDP functions.
 */
#ifndef STREAMRECV_PF_STREAMRECV_PF_H
#define STREAMRECV_PF_STREAMRECV_PF_H

#include <stdint.h>

#include "streamrecv_pf/pf_result_codes.h"

/* The library builds with hidden visibility; only these entries are exported. */
#define PF_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Files
 *
 * Codes: -6000 no such file or directory; -6001 invalid argument (NULL handle, name, buffer or
 * out, negative count); -6002 the operating system refused (message names the call and errno
 * text) or out of memory; -6003 the file is already closed; -6004 operation not allowed in the
 * file's mode (write on a file opened for reading or read on one opened for writing).
 * ------------------------------------------------------------------------------------------- */
typedef struct pf_file pf_file;

/* The process's current directory, or NULL when it cannot be read. Library-owned text. */
PF_API const char* pf_get_current_directory(void);

/* Opens dir/name (name alone when dir is NULL) for reading. Missing file: -6000. */
PF_API int32_t pf_file_open_read(const char* dir_or_null, const char* name, pf_file** out);

/* Creates or truncates dir/name (name alone when dir is NULL) for writing, mode 0644. Missing
 * directories are not created: -6000. Writes are buffered until pf_file_flush or pf_file_close. */
PF_API int32_t pf_file_open_write(const char* dir_or_null, const char* name, pf_file** out);

/* Reads up to count bytes into buf; fewer only at the end of the file. Returns the count read
 * (0 at the end) or a code. */
PF_API int32_t pf_file_read(pf_file* file, void* buf, int32_t count);

/* Writes all count bytes of buf. Returns 0 or a code. */
PF_API int32_t pf_file_write(pf_file* file, const void* buf, int32_t count);

/* Size in bytes (for a file open for writing, including bytes not yet flushed), or a code. */
PF_API int64_t pf_file_get_size(pf_file* file);

/* Hands buffered writes to the operating system. 0 for a file open for reading. */
PF_API int32_t pf_file_flush(pf_file* file);

/* Flushes and closes the file; the handle stays valid for messages until pf_file_destroy. A second
 * close gives -6003. */
PF_API int32_t pf_file_close(pf_file* file);

/* Closes the file when still open and frees the handle. */
PF_API int32_t pf_file_destroy(pf_file* file);

PF_API const char* pf_file_get_last_error_msg(pf_file* file_or_null);

/* ---------------------------------------------------------------------------------------------
 * UDP (IPv4)
 *
 * Address texts are four dot-separated decimal numbers 0 to 255 (leading zeros are decimal, one
 * leading sign allowed: "010.0.0.1" is 10.0.0.1). No port, no host names.
 *
 * Codes: -3000 the socket has been closed; -3001 invalid argument (NULL handle, out or buffer,
 * capacity below 1, port outside 0 to 65535, address text not valid, group not a multicast
 * address); -3002 the operating system refused (message names the call and errno text); -3003
 * source table full (128 sources); -3004 source address already registered; -3005 slot not
 * registered or outside 0 to 127; -3006 datagram longer than the buffer (dropped); -3007 operation
 * of unicast sockets on a multicast socket.
 *
 * Every socket asks for a 16 MiB receive buffer (beyond the system limit only when the process
 * may raise it).
 * ------------------------------------------------------------------------------------------- */
typedef struct pf_udp_socket pf_udp_socket;

/* Binds port on bind_or_null (NULL: every local address). Port 0 picks a free port. */
PF_API int32_t pf_udp_create_unicast_socket(int32_t port, const char* bind_or_null,
                                            pf_udp_socket** out);

/* Binds group:port (address reuse on, so several groups can share a port), joins group on the
 * interface of bind_or_null (NULL: the kernel's choice) and receives only that group's datagrams
 * (IP_MULTICAST_ALL off). */
PF_API int32_t pf_udp_create_multicast_socket(int32_t port, const char* bind_or_null,
                                              const char* group, pf_udp_socket** out);

/* Unicast only. Registers a sender's IPv4 address (any source port). Returns its slot 0 to 127
 * (the lowest free one) or a code: -3004 when the address is registered already. */
PF_API int32_t pf_udp_register_source_address(pf_udp_socket* sock, const char* addr);

/* Unicast only. Frees slot. Returns 0 or a code. */
PF_API int32_t pf_udp_unregister_source_address(pf_udp_socket* sock, int32_t slot);

/* Blocks until a datagram arrives or the socket is closed, then writes the datagram to
 * buf[0, length).
 * Unicast: returns (slot << 24) | length, slot in bits 24-31, length in bits 0-23; datagrams from
 *          addresses that are not registered are dropped silently and the wait goes on.
 * Multicast: returns the length.
 * -3000 once pf_udp_close_socket has run; -3006 for a datagram longer than capacity (dropped);
 * other codes for failures after which receiving may go on.
 * Datagrams are read from the socket in batches and handed out one per call: the sender's slot is
 * looked up at hand-out, and once the socket is closed a datagram still in the batch is not handed
 * out (-3000).
 * One thread receives on a socket at a time. May run concurrently with pf_udp_close_socket,
 * pf_udp_register_source_address and pf_udp_unregister_source_address on other threads. */
PF_API int32_t pf_udp_receive(pf_udp_socket* sock, uint8_t* buf, int32_t capacity);

/* The datagrams read from the socket and not yet handed out: while it is above 0 the next
 * pf_udp_receive returns without waiting, and 0 means it would wait. When the batch is used up and
 * its read was full, the socket is read again first, without waiting. Datagrams of unregistered
 * sources that follow a handed-out or counted one are dropped, so they are never counted. 0 for a
 * null handle. The receiving thread's only. */
PF_API int32_t pf_udp_buffered(pf_udp_socket* sock);

/* A hint for the next wait of a receive that finds nothing buffered: the caller's next datagram
 * of use comes after about `datagrams` more (the end of a frame, say; 0 or less: not known). On a
 * stream read in paced batches, when they should come later than the usual interval at the
 * measured rate, that read waits for them, at most 4 ms and 128 datagrams on; right after such a
 * wait, the few datagrams it missed are waited for even when they come sooner. Good for one wait.
 * Ignored for a null handle. The receiving thread's only. */
PF_API void pf_udp_expect(pf_udp_socket* sock, int32_t datagrams);

/* Marks the socket closed and wakes every pf_udp_receive blocked on it (they return -3000), also
 * from another thread. The descriptor is freed by pf_udp_destroy. Returns 0; repeat calls too. */
PF_API int32_t pf_udp_close_socket(pf_udp_socket* sock);

/* Frees the descriptor and the handle. No receive may be running on it any more. */
PF_API int32_t pf_udp_destroy(pf_udp_socket* sock);

PF_API const char* pf_udp_get_last_error_msg(pf_udp_socket* sock_or_null);

/* ---------------------------------------------------------------------------------------------
 * Reed-Solomon erasure code (systematic, GF(2^8))
 *
 * Encoding matrix: the (k+m) x k Cauchy matrix whose first k rows are the identity; parity shard i
 * is row k+i applied to the k data shards.
 *
 * Window layout (data, size): k+m shards of equal length L = size / (k+m), one after another,
 * data shards 0..k-1 first, then parity shards 0..m-1:
 *   data[0, L) = data shard 0, ..., data[(k+m-1)*L, (k+m)*L) = parity shard m-1.
 *
 * Arguments are valid when data is not NULL, 1 <= k, 0 <= m, k+m <= 255, size > 0 and divisible by
 * k+m, and (for decode) ctx is not NULL and slotMap holds k+m entries each 1 (present) or -1
 * (lost). Anything else is refused with the window untouched.
 *
 * Codes: -5000 invalid argument; -5001 more positions lost than m (nothing rebuilt); -5002 out of
 * memory.
 * ------------------------------------------------------------------------------------------- */
typedef struct pf_rs_context pf_rs_context;

/* Process-wide set-up; nothing to prepare at present. Returns 0. */
PF_API int32_t pf_rs_setup(void);

/* Makes a decoding context (keeps the encoding matrix of the last (k, m) for reuse). */
PF_API int32_t pf_rs_prepare(pf_rs_context** out);

/* Fills the m parity shards of the window from its k data shards. */
PF_API int32_t pf_rs_encode(int32_t k, int32_t m, uint8_t* data, int32_t size);

/* Rebuilds in place every shard whose slotMap entry is -1. Lost data shards are solved from as many
 * surviving parity shards as there are lost data shards; lost parity shards are encoded again. No
 * loss: 0 and nothing written. */
PF_API int32_t pf_rs_decode(pf_rs_context* ctx, int32_t k, int32_t m, uint8_t* data, int32_t size,
                            const int32_t* slotMap);

PF_API int32_t pf_rs_destroy(pf_rs_context* ctx);

PF_API const char* pf_rs_get_last_error_msg(pf_rs_context* ctx_or_null);

/* ---------------------------------------------------------------------------------------------
 * Packet cipher and authentication
 *
 * Cipher algorithm 0: none. Cipher algorithm 1: AES in counter mode, the 16-byte IV is the 128-bit
 * big-endian initial counter; AES-128 for key code 1 (16-byte key), AES-256 for key code 2 (32-byte
 * key).
 * Authentication (auth != 0): HMAC-SHA256 with the 32-byte authentication key over every byte
 * before the tag (the cipher text), the 32-byte tag following them. tagLength is 32 when auth != 0
 * and 0 otherwise.
 *
 * Packet layout (data, length): data[0, length - tagLength) payload, data[length - tagLength,
 * length) tag.
 *
 * Codes: -4000 invalid argument (NULL ctx, data, iv16 or out, negative length, tagLength not
 * matching auth, key code outside 0 to 2, authentication key code outside 0 to 1, a nonzero code
 * with a NULL key); -4001 out of memory; -4003 tag mismatch; -4004 unknown cipher algorithm, no
 * cipher key, or cipher failure; -4005 authentication asked without an authentication key, or data
 * shorter than the tag. Keys are never logged nor put into messages.
 * ------------------------------------------------------------------------------------------- */
typedef struct pf_crypto_context pf_crypto_context;

/* keyCode: 0 no key, 1 16 bytes, 2 32 bytes. authKeyCode: 0 no key, 1 32 bytes. The keys are
 * copied into the context. */
PF_API int32_t pf_crypto_prepare(const uint8_t* key, int32_t keyCode, const uint8_t* authKey,
                                 int32_t authKeyCode, pf_crypto_context** out);

/* length includes the tag. When auth != 0 checks the tag (constant time) first; only a matching
 * tag lets data[0, length - tagLength) be decrypted in place. Refused arguments and authentication
 * failures leave the data untouched. */
PF_API int32_t pf_crypto_decrypt(pf_crypto_context* ctx, int32_t cryptAlgo, const uint8_t* iv16,
                                 int32_t auth, uint8_t* data, int32_t length, int32_t tagLength);

/* For senders and tests: encrypts data[0, length) in place, then when auth != 0 writes the tag to
 * data[length, length + 32) (the caller provides the room). length excludes the tag. */
PF_API int32_t pf_crypto_encrypt(pf_crypto_context* ctx, int32_t cryptAlgo, const uint8_t* iv16,
                                 int32_t auth, uint8_t* data, int32_t length, int32_t tagLength);

/* Wipes the keys and frees the context. */
PF_API int32_t pf_crypto_destroy(pf_crypto_context* ctx);

PF_API const char* pf_crypto_get_last_error_msg(pf_crypto_context* ctx_or_null);

#ifdef __cplusplus
}
#endif

#endif /* STREAMRECV_PF_STREAMRECV_PF_H */
