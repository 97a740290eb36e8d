/*
 * Result codes of libstreamrecv_pf. 0 or more is success; a failure is a negative code of its
 * function's family: -3000.. UDP, -4000.. cipher, -5000.. Reed-Solomon, -6000.. files.
 */
#ifndef STREAMRECV_PF_PF_RESULT_CODES_H
#define STREAMRECV_PF_PF_RESULT_CODES_H

/* UDP */
#define PF_UDP_CLOSED (-3000)             /* the socket has been closed */
#define PF_UDP_INVALID_ARGUMENT (-3001)   /* NULL handle, out or buffer, bad port, address, group */
#define PF_UDP_SYSTEM_FAILURE (-3002)     /* the operating system refused */
#define PF_UDP_TABLE_FULL (-3003)         /* source table full (128 sources) */
#define PF_UDP_ALREADY_REGISTERED (-3004) /* source address already registered */
#define PF_UDP_NOT_REGISTERED (-3005)     /* slot not registered or outside 0 to 127 */
#define PF_UDP_TRUNCATED (-3006)          /* datagram longer than the buffer (dropped) */
#define PF_UDP_NOT_UNICAST (-3007)        /* unicast-only operation on a multicast socket */

/* Packet cipher and authentication */
#define PF_CRYPTO_INVALID_ARGUMENT (-4000)
#define PF_CRYPTO_OUT_OF_MEMORY (-4001)
#define PF_CRYPTO_TAG_MISMATCH (-4003)  /* authentication tag does not match */
#define PF_CRYPTO_CIPHER_FAILED (-4004) /* unknown algorithm, no cipher key, or cipher failure */
/* no authentication key, or data shorter than the tag */
#define PF_CRYPTO_AUTH_UNAVAILABLE (-4005)

/* Reed-Solomon */
#define PF_RS_INVALID_ARGUMENT (-5000)
/* more positions lost than parity shards; nothing rebuilt */
#define PF_RS_TOO_MANY_LOSSES (-5001)
#define PF_RS_OUT_OF_MEMORY (-5002)

/* Files */
#define PF_FILE_NO_SUCH_FILE (-6000)     /* no such file or directory */
#define PF_FILE_INVALID_ARGUMENT (-6001) /* NULL handle, name, buffer or out, negative count */
#define PF_FILE_SYSTEM_FAILURE (-6002)   /* the operating system refused, or out of memory */
#define PF_FILE_CLOSED (-6003)           /* the file is already closed */
#define PF_FILE_WRONG_MODE (-6004) /* read on a file for writing, or write on one for reading */

#endif /* STREAMRECV_PF_PF_RESULT_CODES_H */
