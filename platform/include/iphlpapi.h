// IP helper: the machine's network adapters with their addresses (GetAdaptersAddresses), in the
// Windows x64 layout.
#pragma once

#include "winsock2.h"

#ifndef QV_SOCKET_ADDRESS_DEFINED
#define QV_SOCKET_ADDRESS_DEFINED
// Lays out the records that GetAdaptersAddresses writes into one buffer owned by the caller.
// Adapters form a list linked by Next, and each heads further lists of addresses and prefixes,
// ended by null. Callers usually call twice, first to learn the size and then to fill the buffer,
// and must be ready for the size to grow in between. The strings and nested records lie in that
// buffer too, so no pointer outlives it. The guard macro lets another header define SOCKET_ADDRESS
// first.
typedef struct _SOCKET_ADDRESS {
    LPSOCKADDR lpSockaddr;
    INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS;
static_assert(sizeof(SOCKET_ADDRESS) == 16, "SOCKET_ADDRESS");
#endif

#define MAX_ADAPTER_ADDRESS_LENGTH 8

typedef unsigned char UINT8;
typedef CHAR* PCHAR;
typedef WCHAR* PWCHAR;
#define GAA_FLAG_SKIP_UNICAST 0x0001
#define GAA_FLAG_SKIP_ANYCAST 0x0002
#define GAA_FLAG_SKIP_MULTICAST 0x0004
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008
// Works the other way round from its neighbours: the SKIP flags leave something out, while this
// one adds the FirstPrefix list.
#define GAA_FLAG_INCLUDE_PREFIX 0x0010
#define GAA_FLAG_SKIP_FRIENDLY_NAME 0x0020

#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24
#define IF_TYPE_OTHER 1

typedef enum { IfOperStatusUp = 1, IfOperStatusDown = 2 } IF_OPER_STATUS;

typedef struct _IP_ADAPTER_UNICAST_ADDRESS {
    // Alignment is there to force 8-byte alignment; the two 32-bit halves overlay it and are
    // reached directly as Length and Flags.
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD Flags;
        };
    };
    struct _IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
    INT PrefixOrigin;
    INT SuffixOrigin;
    INT DadState;
    ULONG ValidLifetime;
    ULONG PreferredLifetime;
    ULONG LeaseLifetime;
    UINT8 OnLinkPrefixLength;
} IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS;
static_assert(sizeof(IP_ADAPTER_UNICAST_ADDRESS) == 64, "IP_ADAPTER_UNICAST_ADDRESS");
// The union and Next take 16 bytes, Address reaches 32, and six 4-byte fields reach 56. The single
// byte of OnLinkPrefixLength is then padded to 64.
static_assert(__builtin_offsetof(IP_ADAPTER_UNICAST_ADDRESS, Address) == 16 &&
                  __builtin_offsetof(IP_ADAPTER_UNICAST_ADDRESS, OnLinkPrefixLength) == 56,
              "IP_ADAPTER_UNICAST_ADDRESS fields");

typedef struct _IP_ADAPTER_PREFIX {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD Flags;
        };
    };
    struct _IP_ADAPTER_PREFIX* Next;
    SOCKET_ADDRESS Address;
    ULONG PrefixLength;
} IP_ADAPTER_PREFIX, *PIP_ADAPTER_PREFIX;
static_assert(sizeof(IP_ADAPTER_PREFIX) == 40, "IP_ADAPTER_PREFIX");

// Anycast, multicast and DNS server lists are reported empty; their records share this shape.
typedef struct _IP_ADAPTER_OTHER_ADDRESS {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD Reserved;
        };
    };
    struct _IP_ADAPTER_OTHER_ADDRESS* Next;
    SOCKET_ADDRESS Address;
} IP_ADAPTER_ANYCAST_ADDRESS, *PIP_ADAPTER_ANYCAST_ADDRESS, IP_ADAPTER_MULTICAST_ADDRESS,
    *PIP_ADAPTER_MULTICAST_ADDRESS, IP_ADAPTER_DNS_SERVER_ADDRESS, *PIP_ADAPTER_DNS_SERVER_ADDRESS;

typedef struct _IP_ADAPTER_ADDRESSES {
    union {
        ULONGLONG Alignment;
        struct {
            ULONG Length;
            DWORD IfIndex;
        };
    };
    struct _IP_ADAPTER_ADDRESSES* Next;
    PCHAR AdapterName;
    PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
    PIP_ADAPTER_ANYCAST_ADDRESS FirstAnycastAddress;
    PIP_ADAPTER_MULTICAST_ADDRESS FirstMulticastAddress;
    PIP_ADAPTER_DNS_SERVER_ADDRESS FirstDnsServerAddress;
    PWCHAR DnsSuffix;
    PWCHAR Description;
    PWCHAR FriendlyName;
    // Only the first PhysicalAddressLength bytes count: an Ethernet address uses 6 of the 8, and a
    // length of 0 means the adapter has none.
    BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
    ULONG PhysicalAddressLength;
    ULONG Flags;
    ULONG Mtu;
    DWORD IfType;
    IF_OPER_STATUS OperStatus;
    DWORD Ipv6IfIndex;
    DWORD ZoneIndices[16];
    PIP_ADAPTER_PREFIX FirstPrefix;
} IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;
static_assert(sizeof(IP_ADAPTER_ADDRESSES) == 184, "IP_ADAPTER_ADDRESSES");
// The union and nine pointers give 80, the address bytes 88, and five 4-byte fields 108.
// Ipv6IfIndex and sixteen zone indices then reach 176. Inserting or reordering a field breaks
// callers built to the Windows layout.
static_assert(__builtin_offsetof(IP_ADAPTER_ADDRESSES, PhysicalAddress) == 80 &&
                  __builtin_offsetof(IP_ADAPTER_ADDRESSES, PhysicalAddressLength) == 88 &&
                  __builtin_offsetof(IP_ADAPTER_ADDRESSES, Ipv6IfIndex) == 108 &&
                  __builtin_offsetof(IP_ADAPTER_ADDRESSES, FirstPrefix) == 176,
              "IP_ADAPTER_ADDRESSES fields");

// Family AF_UNSPEC, AF_INET or AF_INET6. ERROR_BUFFER_OVERFLOW with the size needed in *size,
// ERROR_NO_DATA when there is no adapter, ERROR_INVALID_PARAMETER.
QVAPI ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses,
                                        PULONG size);
