// Windows Sockets 2 for this system: the Windows layouts and numbers (SOCKET, fd_set with a count
// and an array, 16-bit address families, 32-bit timeval, WSA error codes) over BSD sockets.
//
// The functions keep their Windows names in source, but their symbols carry a QvWs prefix (asm
// labels) so that they never interpose on the C library's socket functions of the same names.
// A translation unit includes either this header or the POSIX socket headers, never both.
#pragma once

#include <cstdlib>

#include "windows.h"

// The C library's headers (reached through <cstdlib> on this platform) declare their own fd_set,
// timeval and 64-bit u_long; the Windows forms below take those names over from here on.
#define u_long QvWsULong
#define fd_set QvWsFdSet
#define timeval QvWsTimeval
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_ISSET
#undef FD_SET
#undef FD_CLR

typedef UINT_PTR SOCKET;
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef ULONG u_long;  // 32-bit, as on Windows

#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)
#define WSAAPI

// ---- startup ------------------------------------------------------------------------------------
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;
static_assert(sizeof(WSADATA) == 408, "WSADATA layout (x64)");

// ---- addresses ----------------------------------------------------------------------------------
typedef USHORT ADDRESS_FAMILY;
#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_INET AF_INET
#define PF_INET6 AF_INET6

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_IPV6 41

typedef struct in_addr {
    union {
        struct { UCHAR s_b1, s_b2, s_b3, s_b4; } S_un_b;
        struct { USHORT s_w1, s_w2; } S_un_w;
        ULONG S_addr;
    } S_un;
} IN_ADDR, *PIN_ADDR;
#define s_addr S_un.S_addr
static_assert(sizeof(IN_ADDR) == 4, "IN_ADDR");

typedef struct in6_addr {
    union {
        UCHAR Byte[16];
        USHORT Word[8];
    } u;
} IN6_ADDR, *PIN6_ADDR;
#define s6_addr u.Byte
static_assert(sizeof(IN6_ADDR) == 16, "IN6_ADDR");

#define INADDR_ANY ((ULONG)0x00000000)
#define INADDR_LOOPBACK ((ULONG)0x7f000001)
#define INADDR_BROADCAST ((ULONG)0xffffffff)
#define INADDR_NONE ((ULONG)0xffffffff)

typedef struct sockaddr {
    ADDRESS_FAMILY sa_family;
    CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;
static_assert(sizeof(SOCKADDR) == 16, "SOCKADDR");

typedef struct sockaddr_in {
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;
    IN_ADDR sin_addr;
    CHAR sin_zero[8];
} SOCKADDR_IN, *PSOCKADDR_IN;
static_assert(sizeof(SOCKADDR_IN) == 16, "SOCKADDR_IN");

typedef struct sockaddr_in6 {
    ADDRESS_FAMILY sin6_family;
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    IN6_ADDR sin6_addr;
    ULONG sin6_scope_id;
} SOCKADDR_IN6, *PSOCKADDR_IN6;
static_assert(sizeof(SOCKADDR_IN6) == 28, "SOCKADDR_IN6");
static_assert(__builtin_offsetof(SOCKADDR_IN6, sin6_addr) == 8, "SOCKADDR_IN6 address");

typedef struct sockaddr_storage {
    ADDRESS_FAMILY ss_family;
    CHAR __ss_pad1[6];
    INT64 __ss_align;
    CHAR __ss_pad2[112];
} SOCKADDR_STORAGE, *PSOCKADDR_STORAGE;
static_assert(sizeof(SOCKADDR_STORAGE) == 128, "SOCKADDR_STORAGE");

// ---- select -------------------------------------------------------------------------------------
#define FD_SETSIZE 64
typedef struct fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
} fd_set, *PFD_SET;
static_assert(sizeof(fd_set) == 8 + 8 * FD_SETSIZE, "fd_set");

typedef struct timeval {
    LONG tv_sec;
    LONG tv_usec;
} TIMEVAL, *PTIMEVAL;
static_assert(sizeof(TIMEVAL) == 8, "timeval has 32-bit fields");

QVAPI int WSAAPI __WSAFDIsSet(SOCKET s, fd_set* set) __asm__("QvWs__WSAFDIsSet");

#define FD_ZERO(set) (((fd_set*)(set))->fd_count = 0)
#define FD_ISSET(s, set) __WSAFDIsSet((SOCKET)(s), (fd_set*)(set))
#define FD_SET(s, set)                                                                              \
    do {                                                                                            \
        u_int qvI;                                                                                  \
        for (qvI = 0; qvI < ((fd_set*)(set))->fd_count; ++qvI)                                      \
            if (((fd_set*)(set))->fd_array[qvI] == (SOCKET)(s)) break;                              \
        if (qvI == ((fd_set*)(set))->fd_count && ((fd_set*)(set))->fd_count < FD_SETSIZE) {         \
            ((fd_set*)(set))->fd_array[qvI] = (SOCKET)(s);                                          \
            ((fd_set*)(set))->fd_count++;                                                           \
        }                                                                                           \
    } while (0)
#define FD_CLR(s, set)                                                                              \
    do {                                                                                            \
        for (u_int qvI = 0; qvI < ((fd_set*)(set))->fd_count; ++qvI) {                              \
            if (((fd_set*)(set))->fd_array[qvI] == (SOCKET)(s)) {                                   \
                for (; qvI + 1 < ((fd_set*)(set))->fd_count; ++qvI)                                 \
                    ((fd_set*)(set))->fd_array[qvI] = ((fd_set*)(set))->fd_array[qvI + 1];          \
                ((fd_set*)(set))->fd_count--;                                                       \
                break;                                                                              \
            }                                                                                       \
        }                                                                                           \
    } while (0)

// ---- options and control ------------------------------------------------------------------------
#define SOL_SOCKET 0xffff
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_LINGER 0x0080
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define TCP_NODELAY 0x0001
#define IP_MULTICAST_IF 9
#define IP_MULTICAST_TTL 10
#define IP_MULTICAST_LOOP 11
#define IPV6_MULTICAST_IF 9
#define IPV6_MULTICAST_HOPS 10
#define IPV6_MULTICAST_LOOP 11
#define IPV6_UNICAST_HOPS 4
#define IPV6_V6ONLY 27

typedef struct linger {
    u_short l_onoff;
    u_short l_linger;
} LINGER;

#define FIONBIO ((LONG)0x8004667Eu)
#define FIONREAD ((LONG)0x4004667Fu)

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
#define SOMAXCONN 0x7fffffff
#define MSG_PEEK 0x2

// ---- errors -------------------------------------------------------------------------------------
#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093

// ---- byte order (the wire is big-endian; the host is little-endian x86-64) ---------------------
inline u_short htons(u_short v) { return (u_short)__builtin_bswap16(v); }
inline u_short ntohs(u_short v) { return (u_short)__builtin_bswap16(v); }
inline u_long htonl(u_long v) { return (u_long)__builtin_bswap32(v); }
inline u_long ntohl(u_long v) { return (u_long)__builtin_bswap32(v); }

// ---- functions ----------------------------------------------------------------------------------
// WSAStartup and WSACleanup are reference counted per process; every other call made while the
// count is 0 fails with WSANOTINITIALISED.
QVAPI int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data) __asm__("QvWsWSAStartup");
QVAPI int WSAAPI WSACleanup(void) __asm__("QvWsWSACleanup");
// The calling thread's last error; it is the thread's GetLastError value, as on Windows.
QVAPI int WSAAPI WSAGetLastError(void) __asm__("QvWsWSAGetLastError");
QVAPI void WSAAPI WSASetLastError(int error) __asm__("QvWsWSASetLastError");

QVAPI SOCKET WSAAPI socket(int af, int type, int protocol) __asm__("QvWsSocket");
QVAPI int WSAAPI closesocket(SOCKET s) __asm__("QvWsClosesocket");
QVAPI int WSAAPI bind(SOCKET s, const struct sockaddr* name, int nameLength) __asm__("QvWsBind");
QVAPI int WSAAPI connect(SOCKET s, const struct sockaddr* name, int nameLength) __asm__("QvWsConnect");
QVAPI int WSAAPI listen(SOCKET s, int backlog) __asm__("QvWsListen");
QVAPI SOCKET WSAAPI accept(SOCKET s, struct sockaddr* address, int* addressLength) __asm__("QvWsAccept");
QVAPI int WSAAPI shutdown(SOCKET s, int how) __asm__("QvWsShutdown");
// A blocking send returns only when every byte went out (or on an error); no send raises SIGPIPE.
QVAPI int WSAAPI send(SOCKET s, const char* buffer, int length, int flags) __asm__("QvWsSend");
QVAPI int WSAAPI sendto(SOCKET s, const char* buffer, int length, int flags, const struct sockaddr* to,
                        int toLength) __asm__("QvWsSendto");
// A gather send on a connected socket: the buffers go out in order as one send, with send's rules.
// Overlapped operation is not offered (WSAEOPNOTSUPP).
typedef struct _WSABUF {
    ULONG len;
    CHAR* buf;
} WSABUF, *LPWSABUF;
typedef OVERLAPPED WSAOVERLAPPED, *LPWSAOVERLAPPED;
typedef void(CALLBACK* LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD error, DWORD transferred,
                                                          LPWSAOVERLAPPED overlapped, DWORD flags);
QVAPI int WSAAPI WSASend(SOCKET s, LPWSABUF buffers, DWORD bufferCount, LPDWORD sent, DWORD flags,
                         LPWSAOVERLAPPED overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE completion) __asm__("QvWsWSASend");
QVAPI int WSAAPI recv(SOCKET s, char* buffer, int length, int flags) __asm__("QvWsRecv");
QVAPI int WSAAPI recvfrom(SOCKET s, char* buffer, int length, int flags, struct sockaddr* from,
                          int* fromLength) __asm__("QvWsRecvfrom");
// Any socket value may be listed (there is no limit on its number); the time-out runs on the
// platform's scaled time; a null time-out waits without end.
// A C++ function (an overload beside the C library's select), exported under its own symbol.
QVCPP int WSAAPI select(int ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                        const struct timeval* timeout) __asm__("QvWsSelect");
QVAPI int WSAAPI ioctlsocket(SOCKET s, LONG command, u_long* argument) __asm__("QvWsIoctlsocket");
QVAPI int WSAAPI setsockopt(SOCKET s, int level, int name, const char* value, int length) __asm__("QvWsSetsockopt");
QVAPI int WSAAPI getsockopt(SOCKET s, int level, int name, char* value, int* length) __asm__("QvWsGetsockopt");
QVAPI int WSAAPI getsockname(SOCKET s, struct sockaddr* name, int* nameLength) __asm__("QvWsGetsockname");
QVAPI int WSAAPI getpeername(SOCKET s, struct sockaddr* name, int* nameLength) __asm__("QvWsGetpeername");
