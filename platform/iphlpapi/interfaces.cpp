/*
 * Reads the host's network interfaces through getifaddrs and turns them into one Interface record
 * each. ListInterfaces first merges the per-address entries by name, asking MtuOf and PrefixOf for
 * the values that need working out. It then drops the names QV_ADAPTERS does not allow and sorts
 * the rest by index. Nothing is cached: each call reads the interfaces and the environment again.
 */
#include "interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace qviphlp {

namespace {

unsigned PrefixOf(const uint8_t* mask, size_t length)
{
    unsigned bits = 0;
    for (size_t i = 0; i < length; ++i) bits += unsigned(__builtin_popcount(mask[i]));
    return bits;
}

unsigned MtuOf(const char* name)
{
    // The socket is only a handle for the ioctl and is never connected. An MTU of 0 means that it
    // could not be read.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // The zero fill together with the IFNAMSIZ - 1 limit leaves the copied name terminated.
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const unsigned mtu = ::ioctl(fd, SIOCGIFMTU, &request) == 0 ? unsigned(request.ifr_mtu) : 0;
    ::close(fd);
    return mtu;
}

}  // namespace

std::vector<Interface> ListInterfaces()
{
    ifaddrs* list = nullptr;
    // A failure looks like a machine without interfaces; GetAdaptersAddresses answers both with
    // ERROR_NO_DATA.
    if (::getifaddrs(&list) != 0) return {};
    std::map<std::string, Interface> byName;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs gives one entry per address, so a name can come up several times. The lookup
        // creates a blank record the first time, and its empty name tells that the interface-wide
        // fields are still to be filled.
        Interface& found = byName[entry->ifa_name];
        if (found.name.empty()) {
            found.name = entry->ifa_name;
            found.index = ::if_nametoindex(entry->ifa_name);
            found.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            found.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
            found.mtu = MtuOf(entry->ifa_name);
        }
        // The interface stays listed even if none of its entries has an address.
        if (entry->ifa_addr == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // 8 bytes is the size of sll_addr, so a longer length is not copied.
            if (!found.loopback && link->sll_halen > 0 && link->sll_halen <= 8)
                found.hardware.assign(link->sll_addr, link->sll_addr + link->sll_halen);
        } else if (family == AF_INET) {
            UnicastAddress address;
            address.family = 4;
            std::memcpy(address.bytes, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
            // Without a netmask the prefix length stays 0.
            if (entry->ifa_netmask != nullptr)
                address.prefixLength = PrefixOf(
                    reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr), 4);
            found.addresses.push_back(address);
        } else if (family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            UnicastAddress address;
            address.family = 6;
            std::memcpy(address.bytes, &in6->sin6_addr, 16);
            address.scopeId = in6->sin6_scope_id;
            if (entry->ifa_netmask != nullptr)
                address.prefixLength = PrefixOf(
                    reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask)->sin6_addr), 16);
            found.addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    // A test run lists only the interfaces it owns (QV_ADAPTERS, names separated by commas or
    // blanks), so that a printer search never broadcasts on the machine's real network.
    const char* allowed = ::getenv("QV_ADAPTERS");
    // A variable that is set but names nothing leaves this list empty, and then every interface is
    // filtered out; only an unset one lists them all.
    std::vector<std::string> names;
    if (allowed != nullptr) {
        std::string name;
        // The loop handles the terminator as a separator before it stops, so the last name is
        // stored too. In "lo, eth0" the blank after the comma ends an empty piece, which is
        // skipped.
        for (const char* c = allowed;; ++c) {
            if (*c == ',' || *c == ' ' || *c == '\0') {
                if (!name.empty()) names.push_back(name);
                name.clear();
                if (*c == '\0') break;
            } else {
                name += *c;
            }
        }
    }
    std::vector<Interface> interfaces;
    for (auto& [name, found] : byName) {
        if (allowed != nullptr && std::find(names.begin(), names.end(), name) == names.end()) continue;
        interfaces.push_back(std::move(found));
    }
    // The map is ordered by name, so the index order has to be made here.
    std::sort(interfaces.begin(), interfaces.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
    return interfaces;
}

}  // namespace qviphlp
