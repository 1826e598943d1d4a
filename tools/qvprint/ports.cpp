#include "ports.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "qvplat/settings.h"

namespace qvprint {

namespace {

// True when every port of base ... base+3 is free on loopback for both TCP and UDP.
bool PortsFree(int base)
{
    for (int port = base; port < base + 4; ++port)
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            const int fd = ::socket(AF_INET, type, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<uint16_t>(port));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
            if (fd >= 0) ::close(fd);
            if (!bound) return false;
        }
    return true;
}

}  // namespace

bool MovePrinterPorts(std::string& error)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(2500, 14999);
    int bases[2] = {0, 0};
    for (int& base : bases)
        for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
            const int candidate = pick(random) * 4;
            if (candidate != bases[0] && PortsFree(candidate)) base = candidate;
        }
    if (bases[0] == 0 || bases[1] == 0 || !qvplat::SetSystemSetting("PrinterPortBase", std::to_string(bases[0])) ||
        !qvplat::SetSystemSetting("HostPortBase", std::to_string(bases[1]))) {
        error = "no free local ports for the emulated printer";
        return false;
    }
    return true;
}

bool ResolveHost(const std::string& host, Installation& installation, std::string& error)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        error = "no printer: the address " + host + " cannot be resolved";
        return false;
    }
    if (found->ai_family == AF_INET6) {
        installation.ipv6 = true;
        std::memcpy(installation.address, &reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr, 16);
    } else {
        std::memcpy(installation.address, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, 4);
    }
    freeaddrinfo(found);
    return true;
}

}  // namespace qvprint
