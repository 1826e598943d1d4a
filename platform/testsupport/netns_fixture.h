// A private test network: two network namespaces joined by a veth pair, one for the test (the
// host side) and one for the emulated printer. The test's thread enters the host namespace for
// the fixture's lifetime; code run through RunInPrinterNamespace opens its sockets (and starts its
// threads) in the printer's. Nothing the test sends can leave these namespaces, so a test may use
// the printer's fixed ports, broadcast and multicast freely. Needs root and the `ip` tool; without
// them tests skip.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qvtest {

class NetNamespaces {
public:
    // Host side: 10.77.0.1/24 and fd77::1/64 on "qvhost0". Printer side: 10.77.0.2/24 and
    // fd77::2/64 on "qvprn0", plus 10.77.0.3 and fd77::3 for a foreign sender.
    static constexpr const char* kHostIpv4 = "10.77.0.1";
    static constexpr const char* kPrinterIpv4 = "10.77.0.2";
    static constexpr const char* kForeignIpv4 = "10.77.0.3";
    static constexpr const char* kHostIpv6 = "fd77::1";
    static constexpr const char* kPrinterIpv6 = "fd77::2";
    static constexpr const char* kForeignIpv6 = "fd77::3";

    NetNamespaces();
    ~NetNamespaces();
    NetNamespaces(const NetNamespaces&) = delete;
    NetNamespaces& operator=(const NetNamespaces&) = delete;

    bool Ready() const { return ready_; }
    const std::string& SkipReason() const { return skipReason_; }
    // Runs `body` on the calling thread inside the printer's namespace, then returns to the host's.
    void RunInPrinterNamespace(const std::function<void()>& body);
    // Runs the `ip` tool with these arguments in the host's or the printer's namespace.
    bool Ip(bool printerSide, const std::vector<std::string>& arguments);

private:
    pid_t StartHolder(int& namespaceFd);
    bool WriteSetting(bool printerSide, const std::string& path, const std::string& value);
    bool ready_ = false;
    std::string skipReason_;
    std::string ipTool_;
    int originalFd_ = -1;
    int hostFd_ = -1;
    int printerFd_ = -1;
    pid_t hostHolder_ = -1;
    pid_t printerHolder_ = -1;
};

// Fixture base: the namespaces are up when the test body runs (or the test is skipped).
class NetNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!net_.Ready()) GTEST_SKIP() << net_.SkipReason();
    }
    NetNamespaces net_;
};

}  // namespace qvtest
