#include "netns_fixture.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvtest {

namespace {

constexpr const char* kHostMac = "02:51:56:00:00:01";
constexpr const char* kPrinterMac = "02:51:56:00:00:02";

std::string FindIpTool()
{
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(candidate, X_OK) == 0) return candidate;
    return {};
}

}  // namespace

// A child that makes a new network namespace and keeps it alive until it is killed.
pid_t NetNamespaces::StartHolder(int& namespaceFd)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    const bool started = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    if (!started) {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/net";
    namespaceFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return pid;
}

// True once the interface `name` of the thread's namespace is up with its carrier on.
static bool CarriesTraffic(const char* name)
{
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const bool running = ioctl(probe, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
    close(probe);
    return running;
}

bool NetNamespaces::Ip(bool printerSide, const std::vector<std::string>& arguments)
{
    const int target = printerSide ? printerFd_ : hostFd_;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ipTool_.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setns(target, CLONE_NEWNET) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool NetNamespaces::WriteSetting(bool printerSide, const std::string& path, const std::string& value)
{
    const int target = printerSide ? printerFd_ : hostFd_;
    const pid_t pid = fork();
    if (pid == 0) {
        // /proc/sys/net shows the settings of the namespace of the process that opens it.
        if (setns(target, CLONE_NEWNET) != 0) _exit(126);
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0 || write(fd, value.data(), value.size()) != ssize_t(value.size())) _exit(1);
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

NetNamespaces::NetNamespaces()
{
    if (geteuid() != 0) {
        skipReason_ = "a private test network needs root";
        return;
    }
    ipTool_ = FindIpTool();
    if (ipTool_.empty()) {
        skipReason_ = "the ip tool is missing";
        return;
    }
    originalFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    hostHolder_ = StartHolder(hostFd_);
    printerHolder_ = StartHolder(printerFd_);
    if (originalFd_ < 0 || hostHolder_ < 0 || printerHolder_ < 0 || hostFd_ < 0 || printerFd_ < 0) {
        skipReason_ = "network namespaces cannot be created here";
        return;
    }
    const std::string printerPid = std::to_string(printerHolder_);
    const bool configured =
        Ip(false, {"link", "set", "lo", "up"}) && Ip(true, {"link", "set", "lo", "up"}) &&
        Ip(false, {"link", "add", "qvhost0", "address", kHostMac, "type", "veth", "peer", "name", "qvprn0", "address",
                   kPrinterMac, "netns", printerPid}) &&
        // Without duplicate address detection every IPv6 address (link-local too) is usable at once.
        WriteSetting(false, "/proc/sys/net/ipv6/conf/qvhost0/accept_dad", "0") &&
        WriteSetting(true, "/proc/sys/net/ipv6/conf/qvprn0/accept_dad", "0") &&
        Ip(false, {"addr", "add", std::string(kHostIpv4) + "/24", "dev", "qvhost0"}) &&
        Ip(false, {"-6", "addr", "add", std::string(kHostIpv6) + "/64", "dev", "qvhost0", "nodad"}) &&
        Ip(true, {"addr", "add", std::string(kPrinterIpv4) + "/24", "dev", "qvprn0"}) &&
        Ip(true, {"addr", "add", std::string(kForeignIpv4) + "/24", "dev", "qvprn0"}) &&
        Ip(true, {"-6", "addr", "add", std::string(kPrinterIpv6) + "/64", "dev", "qvprn0", "nodad"}) &&
        Ip(true, {"-6", "addr", "add", std::string(kForeignIpv6) + "/64", "dev", "qvprn0", "nodad"}) &&
        Ip(false, {"link", "set", "qvhost0", "up"}) && Ip(true, {"link", "set", "qvprn0", "up"}) &&
        // Fixed neighbours: a first neighbour solicitation sent while the link comes up can be
        // lost, and its retry would hold the first IPv6 packet back for a second.
        Ip(false, {"-6", "neigh", "replace", kPrinterIpv6, "lladdr", kPrinterMac, "dev", "qvhost0", "nud", "permanent"}) &&
        Ip(false, {"-6", "neigh", "replace", kForeignIpv6, "lladdr", kPrinterMac, "dev", "qvhost0", "nud", "permanent"}) &&
        Ip(true, {"-6", "neigh", "replace", kHostIpv6, "lladdr", kHostMac, "dev", "qvprn0", "nud", "permanent"});
    if (!configured) {
        skipReason_ = "the test network cannot be configured (veth, addresses)";
        return;
    }
    if (setns(hostFd_, CLONE_NEWNET) != 0) {
        skipReason_ = "cannot enter the test's network namespace";
        return;
    }
    ready_ = true;
    // A veth pair carries nothing until the kernel has turned its carrier on, some time after both
    // ends were set up (later still on a loaded machine); a datagram sent before, such as a
    // discovery broadcast, is dropped without a word. The ceiling is far above what that takes.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto running = [this] {
        bool printerSide = false;
        RunInPrinterNamespace([&] { printerSide = CarriesTraffic("qvprn0"); });
        return printerSide && CarriesTraffic("qvhost0");
    };
    while (!running()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "netns: the test link did not come up\n");
            break;
        }
        usleep(5000);
    }
}

NetNamespaces::~NetNamespaces()
{
    if (originalFd_ >= 0) {
        if (setns(originalFd_, CLONE_NEWNET) != 0) std::fprintf(stderr, "netns: cannot return to the original namespace\n");
        close(originalFd_);
    }
    for (pid_t holder : {hostHolder_, printerHolder_}) {
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
    }
    // The namespaces (and the veth pair with them) go when the last reference closes.
    for (int fd : {hostFd_, printerFd_})
        if (fd >= 0) close(fd);
}

void NetNamespaces::RunInPrinterNamespace(const std::function<void()>& body)
{
    if (!ready_ || setns(printerFd_, CLONE_NEWNET) != 0) return;
    body();
    setns(hostFd_, CLONE_NEWNET);
}

}  // namespace qvtest
