// The machine's interfaces as getifaddrs reports them, in neutral types, so that the
// Windows-layout side (adapters.cpp) never sees a POSIX header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qviphlp {

struct UnicastAddress {
    int family = 0;  // 4 or 6
    uint8_t bytes[16] = {};
    unsigned prefixLength = 0;
    uint32_t scopeId = 0;
};

struct Interface {
    std::string name;
    unsigned index = 0;
    bool loopback = false;
    bool up = false;
    unsigned mtu = 0;
    std::vector<uint8_t> hardware;  // empty for loopback, as Windows reports it
    std::vector<UnicastAddress> addresses;
};

// Ordered by interface index. With QV_ADAPTERS set (a test run), only the interfaces it names.
std::vector<Interface> ListInterfaces();

}  // namespace qviphlp
