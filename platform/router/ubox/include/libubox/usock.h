/* Opening TCP, UDP and Unix sockets by host and service text. */
#ifndef LIBUBOX_USOCK_H
#define LIBUBOX_USOCK_H

#include <stdint.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USOCK_TCP 0
#define USOCK_UDP 1

#define USOCK_SERVER 0x0100
#define USOCK_NOCLOEXEC 0x0200
#define USOCK_NONBLOCK 0x0400
#define USOCK_NUMERIC 0x0800
#define USOCK_IPV6ONLY 0x2000
#define USOCK_IPV4ONLY 0x4000
#define USOCK_UNIX 0x8000

/* Returns the socket, or -1. A client socket is connected (or, with
 * USOCK_NONBLOCK, connecting); a server socket is bound and, for TCP,
 * listening. IPv6 hosts may carry a scope: "fe80::1%3" or "fe80::1%br-lan". */
int usock(int type, const char* host, const char* service);
int usock_inet_timeout(int type, const char* host, const char* service, void* addr, int timeout);
/* Waits until a non-blocking connect finished: 0 when connected, else the
 * socket error (or ETIMEDOUT). */
int usock_wait_ready(int fd, int msecs);

#ifdef __cplusplus
}
#endif

#endif
