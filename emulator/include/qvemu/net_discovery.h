// The printer's side of discovery: it answers the identification request that hosts send as an
// IPv4 directed broadcast or to the IPv6 discovery group with its description, from its own
// address. Several printers may answer side by side on one network (their sockets share the
// port), so a test network can hold many.
#pragma once

#include <memory>
#include <string>

#include "qvemu/emulator.h"

namespace qvemu {

struct DiscoveryConfig {
    std::string ipv4;           // the printer's address; empty: no IPv4 answers
    std::string ipv4Broadcast;  // the directed broadcast it listens on
    std::string ipv6;           // empty: no IPv6 answers
    std::string interfaceName;  // where it joins the IPv6 discovery group
    uint16_t port = 50721;
};

class DiscoveryResponder {
public:
    DiscoveryResponder(Emulator& emulator, DiscoveryConfig config);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    bool Start();  // false with Error() when a socket cannot be opened
    void Stop();
    const std::string& Error() const;
    int Answered() const;  // identification requests answered so far

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace qvemu
