// GetAdaptersAddresses: the adapters, their unicast addresses and on-link prefixes laid out in
// the caller's buffer, as Windows does (one block, records linked by pointers into it).
#include <cstring>
#include <string>
#include <vector>

#include "interfaces.h"
#include "iphlpapi.h"
#include "qvplat/boundary.h"
#include "winerror.h"

namespace {

// Bump allocation inside the caller's buffer; measuring only when the buffer is null.
class Layout {
public:
    explicit Layout(BYTE* base) : base_(base) {}
    template <typename T>
    T* Take(size_t bytes = sizeof(T))
    {
        // Rounds the offset up to a multiple of 8 before each piece, so 13 becomes 16 and 16 stays
        // 16. The padding is counted while measuring too, which keeps the measured size equal to
        // what the filling pass uses.
        used_ = (used_ + 7) & ~size_t(7);
        // Null while measuring, so callers test the result before they write through it; the bytes
        // are counted either way.
        T* at = base_ != nullptr ? reinterpret_cast<T*>(base_ + used_) : nullptr;
        used_ += bytes;
        return at;
    }
    size_t Used() const { return used_; }

private:
    BYTE* base_;
    size_t used_ = 0;
};

// The raw bytes come separately from the address so that one function can place both an address
// itself and its masked network. The length is set even when only measuring.
LPSOCKADDR PutSockaddr(Layout& layout, const qviphlp::UnicastAddress& address, const BYTE* bytes, INT& length)
{
    if (address.family == 4) {
        auto* in4 = layout.Take<SOCKADDR_IN>();
        length = sizeof(SOCKADDR_IN);
        if (in4 != nullptr) {
            // The caller's buffer may hold anything, so the port and the other fields not set
            // below are cleared first.
            std::memset(in4, 0, sizeof *in4);
            in4->sin_family = AF_INET;
            std::memcpy(&in4->sin_addr, bytes, 4);
        }
        return reinterpret_cast<LPSOCKADDR>(in4);
    }
    auto* in6 = layout.Take<SOCKADDR_IN6>();
    length = sizeof(SOCKADDR_IN6);
    if (in6 != nullptr) {
        std::memset(in6, 0, sizeof *in6);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, bytes, 16);
        in6->sin6_scope_id = address.scopeId;
    }
    return reinterpret_cast<LPSOCKADDR>(in6);
}

// Each byte becomes one WCHAR, without decoding. The cast through unsigned char keeps bytes above
// 0x7F from sign-extending: 0xE9 gives 0x00E9. An empty text still takes room for its terminator.
PWCHAR PutText(Layout& layout, const std::string& text)
{
    auto* at = layout.Take<WCHAR>((text.size() + 1) * sizeof(WCHAR));
    if (at != nullptr) {
        for (size_t i = 0; i < text.size(); ++i) at[i] = WCHAR(static_cast<unsigned char>(text[i]));
        at[text.size()] = 0;
    }
    return at;
}

// Lays out every adapter; returns the bytes used. With a null base only measures.
size_t Build(const std::vector<qviphlp::Interface>& interfaces, ULONG family, ULONG flags, BYTE* base)
{
    Layout layout(base);
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const qviphlp::Interface& adapter : interfaces) {
        // The first record lands at offset 0, so the caller's buffer pointer is also the head of
        // the list. Record and name are both taken before the null test, because the two passes
        // must make the same Take calls in the same order.
        auto* record = layout.Take<IP_ADAPTER_ADDRESSES>();
        auto* name = layout.Take<CHAR>(adapter.name.size() + 1);
        if (record != nullptr) {
            std::memset(record, 0, sizeof *record);
            record->Length = sizeof *record;
            record->IfIndex = adapter.index;
            record->Ipv6IfIndex = adapter.index;
            std::memcpy(name, adapter.name.c_str(), adapter.name.size() + 1);
            record->AdapterName = name;
            // ListInterfaces keeps hardware addresses of at most 8 bytes, which is the room
            // PhysicalAddress has.
            record->PhysicalAddressLength = ULONG(adapter.hardware.size());
            if (!adapter.hardware.empty())
                std::memcpy(record->PhysicalAddress, adapter.hardware.data(), adapter.hardware.size());
            record->Mtu = adapter.mtu;
            // Loopback is tested first; after that a 6-byte hardware address counts as Ethernet
            // and any other length, none included, as other.
            record->IfType = adapter.loopback ? IF_TYPE_SOFTWARE_LOOPBACK
                             : adapter.hardware.size() == 6 ? IF_TYPE_ETHERNET_CSMACD
                                                             : IF_TYPE_OTHER;
            record->OperStatus = adapter.up ? IfOperStatusUp : IfOperStatusDown;
            record->ZoneIndices[1] = adapter.index;  // interface-local and link-local zones
            record->ZoneIndices[2] = adapter.index;
            // The last record's Next stays null from the memset, which ends the list.
            if (previous != nullptr) previous->Next = record;
            previous = record;
        }
        // With AF_INET both comparisons below must be true, with AF_INET6 both false, which leaves
        // the IPv6 addresses. An adapter without a matching address is still listed, with empty
        // address lists.
        std::vector<const qviphlp::UnicastAddress*> chosen;
        for (const qviphlp::UnicastAddress& address : adapter.addresses)
            if (family == AF_UNSPEC || (family == AF_INET) == (address.family == 4)) chosen.push_back(&address);

        if ((flags & GAA_FLAG_SKIP_UNICAST) == 0) {
            IP_ADAPTER_UNICAST_ADDRESS* last = nullptr;
            for (const qviphlp::UnicastAddress* address : chosen) {
                auto* unicast = layout.Take<IP_ADAPTER_UNICAST_ADDRESS>();
                INT length = 0;
                LPSOCKADDR socketAddress = PutSockaddr(layout, *address, address->bytes, length);
                // The measuring pass may skip ahead only here, once the record and its socket
                // address have both been counted.
                if (unicast == nullptr) continue;
                std::memset(unicast, 0, sizeof *unicast);
                unicast->Length = sizeof *unicast;
                unicast->Address.lpSockaddr = socketAddress;
                unicast->Address.iSockaddrLength = length;
                // The interface list carries no lifetimes, so each address gets the same fixed
                // value.
                unicast->ValidLifetime = unicast->PreferredLifetime = unicast->LeaseLifetime = 0xFFFFFFFF;
                unicast->OnLinkPrefixLength = UINT8(address->prefixLength);
                (last != nullptr ? last->Next : record->FirstUnicastAddress) = unicast;
                last = unicast;
            }
        }
        if ((flags & GAA_FLAG_INCLUDE_PREFIX) != 0) {
            IP_ADAPTER_PREFIX* last = nullptr;
            for (const qviphlp::UnicastAddress* address : chosen) {
                BYTE network[16] = {};
                const unsigned width = address->family == 4 ? 4 : 16;
                for (unsigned i = 0; i < width; ++i) {
                    // Prefix bits left for byte i; signed, because it goes negative past the
                    // prefix's end. For a /20, bytes 0 and 1 are kept whole, byte 2 has 4 bits
                    // left and gets the mask 0xF0, and byte 3 has -4 and becomes 0.
                    const int bits = int(address->prefixLength) - int(8 * i);
                    const BYTE mask = bits >= 8 ? 0xFF : bits <= 0 ? 0 : BYTE(0xFF << (8 - bits));
                    network[i] = address->bytes[i] & mask;
                }
                auto* prefix = layout.Take<IP_ADAPTER_PREFIX>();
                INT length = 0;
                LPSOCKADDR socketAddress = PutSockaddr(layout, *address, network, length);
                if (prefix == nullptr) continue;
                std::memset(prefix, 0, sizeof *prefix);
                prefix->Length = sizeof *prefix;
                prefix->Address.lpSockaddr = socketAddress;
                prefix->Address.iSockaddrLength = length;
                prefix->PrefixLength = address->prefixLength;
                (last != nullptr ? last->Next : record->FirstPrefix) = prefix;
                last = prefix;
            }
        }
        // The skip flag still places an empty string, so a filled record's FriendlyName is not
        // null.
        PWCHAR friendly = PutText(layout, (flags & GAA_FLAG_SKIP_FRIENDLY_NAME) != 0 ? std::string() : adapter.name);
        PWCHAR description = PutText(layout, adapter.name);
        PWCHAR suffix = PutText(layout, std::string());
        if (record != nullptr) {
            record->FriendlyName = friendly;
            record->Description = description;
            record->DnsSuffix = suffix;
        }
    }
    return layout.Used();
}

}  // namespace

QVAPI ULONG WINAPI GetAdaptersAddresses(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES addresses,
                                        PULONG size)
try {
    if (size == nullptr || (family != AF_UNSPEC && family != AF_INET && family != AF_INET6))
        return ERROR_INVALID_PARAMETER;
    const std::vector<qviphlp::Interface> interfaces = qviphlp::ListInterfaces();
    if (interfaces.empty()) return ERROR_NO_DATA;
    // Both passes work on the one list read above, so the size measured here holds for the filling
    // pass. A caller's next call reads the interfaces afresh and may need more room than it was
    // told before.
    const size_t needed = Build(interfaces, family, flags, nullptr);
    // A null buffer asks for the size whatever *size says. *size is written only on this path; on
    // success it keeps the caller's value.
    if (addresses == nullptr || *size < needed) {
        *size = ULONG(needed);
        return ERROR_BUFFER_OVERFLOW;
    }
    Build(interfaces, family, flags, reinterpret_cast<BYTE*>(addresses));
    return ERROR_SUCCESS;
} catch (...) {
    // Exceptions, such as a failed allocation while listing, become a return code instead of
    // crossing the API boundary.
    return qvplat::ErrorFromException();
}
