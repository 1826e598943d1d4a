/*
 * Picks the printer a run uses from those installed with the model's driver, and finds and probes
 * a printer's address on the network. ResolveHost fills an Installation's address and its IPv6
 * flag, and the functions after it read 16 or 4 address bytes by that flag. MovePrinterPorts
 * stores new port bases in the root's settings, and PrintPortAddress gives the print port as those
 * settings move it, so an emulated printer's ports must be moved before its address is built.
 */
#include "ports.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "qvplat/portmap.h"
#include "qvplat/settings.h"
#include "qvplat/sysroot.h"
#include "qvplat/timescale.h"
#include "qvutf16.h"
#include "root_settings.h"
#include "winspool.h"

namespace qvprint {

// The first call passes no buffer and serves only to learn the size; the second fills it. A failed
// listing gives an empty list, which callers cannot tell from a root without such printers.
std::vector<InstalledPrinter> InstalledPrinters()
{
    std::vector<InstalledPrinter> found;
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    // The room for one more record keeps the buffer from being empty when nothing is installed.
    std::vector<BYTE> buffer(needed + sizeof(PRINTER_INFO_2W));
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &count))
        return found;
    // The names in the records are pointers into `buffer`, so they are copied into strings before
    // it goes.
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if (printers[i].pPrinterName != nullptr && printers[i].pDriverName != nullptr &&
            qv::EqualsNoCase(printers[i].pDriverName, kModelName))
            found.push_back({printers[i].pPrinterName, printers[i].pPortName != nullptr ? printers[i].pPortName : u""});
    return found;
}

// The installed printers are listed while the wanted one is looked for, so that each error can say
// what there is to choose from.
bool ChooseInstalledPrinter(const std::vector<InstalledPrinter>& installed, const std::u16string& wanted,
                            InstalledPrinter& found, std::string& error)
{
    found = {};
    std::string listed;
    for (const InstalledPrinter& printer : installed) {
        if (!wanted.empty() && qv::EqualsNoCase(printer.name, wanted)) {
            found = printer;
            return true;
        }
        listed += std::string(listed.empty() ? "" : ", ") + "\"" + qv::Utf8FromUtf16(printer.name) + "\" (port " +
                  qv::Utf8FromUtf16(printer.port) + ")";
    }
    const std::string model = qv::Utf8FromUtf16(kModelName);
    if (!wanted.empty()) {
        error = "no " + model + " printer named \"" + qv::Utf8FromUtf16(wanted) + "\" is installed on this root" +
                (listed.empty() ? std::string() : "; installed: " + listed);
        return false;
    }
    if (installed.size() > 1) {
        error = "several " + model + " printers are installed on this root: " + listed +
                "; choose one with --printer-name";
        return false;
    }
    // With nothing installed and no name wanted the result is still true, so a caller has to look
    // at `found` to know whether there is a printer.
    if (!installed.empty()) found = installed.front();
    return true;
}

namespace {

// True when every port of base ... base+3 is free on loopback for both TCP and UDP.
bool PortsFree(int base)
{
    for (int port = base; port < base + 4; ++port)
        for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
            // The bind is only a probe: the socket is closed at once and does not hold the port. A
            // socket that cannot be made counts as a port in use.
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
    // Times four this gives bases from 10000 to 59996, so the highest port is 59999. As multiples
    // of four, two different bases can never share a port of their four.
    std::uniform_int_distribution<int> pick(2500, 14999);
    int bases[2] = {0, 0};
    // A base left at 0 means that 50 tries found nothing. While the first base is sought bases[0]
    // is 0, which no candidate equals; for the second it keeps the two apart.
    for (int& base : bases)
        for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
            const int candidate = pick(random) * 4;
            if (candidate != bases[0] && PortsFree(candidate)) base = candidate;
        }
    // The settings are kept before the first of them is overwritten; otherwise the moved ports
    // would be taken for the ones to put back.
    if (!KeepRootSettings(qvplat::SysRoot())) {
        error = "the settings of the system root " + qvplat::SysRoot() + " cannot be kept while the run moves its ports";
        return false;
    }
    // The order of the tests matters: no setting is written unless both bases were found.
    if (bases[0] == 0 || bases[1] == 0 || !qvplat::SetSystemSetting("PrinterPortBase", std::to_string(bases[0])) ||
        !qvplat::SetSystemSetting("HostPortBase", std::to_string(bases[1]))) {
        error = "no free local ports for the emulated printer";
        return false;
    }
    return true;
}

// Only the first address found is used. The IPv4 branch leaves `ipv6` as it is and so counts on it
// being false on entry.
bool ResolveHost(const std::string& host, Installation& installation, std::string& error)
{
    addrinfo hints{};
    // Without a socket type the lookup would give each address once per type; the family is left
    // open, so IPv4 and IPv6 both qualify.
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

std::string AddressText(const Installation& installation)
{
    // Zeroed, so that a failed conversion gives an empty text.
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(installation.ipv6 ? AF_INET6 : AF_INET, installation.address, text, sizeof text);
    return text;
}

// For IPv4 only the first four bytes count, since ResolveHost does not touch the other twelve.
bool SameAddress(const Installation& a, const Installation& b)
{
    return a.ipv6 == b.ipv6 && std::memcmp(a.address, b.address, a.ipv6 ? 16 : 4) == 0;
}

bool IsEmulatorAddress(const Installation& installation)
{
    static const BYTE kLoopback[4] = {127, 0, 0, 1};
    return !installation.ipv6 && std::memcmp(installation.address, kLoopback, 4) == 0;
}

// The length returned is that of the family's own structure, as connect expects, not that of the
// larger storage.
socklen_t PrintPortAddress(const Installation& installation, sockaddr_storage& at)
{
    const uint16_t port = qvws::MovedPort(qvws::PortSide::Printer, qvws::kPrinterPortFirst);
    at = {};
    if (installation.ipv6) {
        auto* at6 = reinterpret_cast<sockaddr_in6*>(&at);
        at6->sin6_family = AF_INET6;
        at6->sin6_port = htons(port);
        std::memcpy(&at6->sin6_addr, installation.address, 16);
        return sizeof *at6;
    }
    auto* at4 = reinterpret_cast<sockaddr_in*>(&at);
    at4->sin_family = AF_INET;
    at4->sin_port = htons(port);
    std::memcpy(&at4->sin_addr, installation.address, 4);
    return sizeof *at4;
}

bool PrinterAnswers(const Installation& installation, DWORD limitMs, std::string& error)
{
    // Without a bound of its own a connect to an address that drops everything waits out the
    // kernel's retries, minutes long.
    sockaddr_storage at{};
    const socklen_t length = PrintPortAddress(installation, at);
    const int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // From here `result` holds an errno value, with 0 for a connection made.
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&at), length) == 0 ? 0 : errno;
    if (result == EINPROGRESS) {
        const auto deadline = qvplat::RealDeadline(limitMs);
        // Preset, so that leaving the loop without word from the socket reads as a timeout.
        result = ETIMEDOUT;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd wait = {fd, POLLOUT, 0};
            // The cast above drops fractions: 4.7 ms left counts as 4, and the added one makes
            // poll wait 5, not end short of the deadline.
            const int ready = ::poll(&wait, 1, static_cast<int>(left.count()) + 1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready > 0) {
                // Readiness only says that the connect has finished; SO_ERROR tells whether it
                // succeeded or why it failed.
                socklen_t size = sizeof result;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
            }
            break;
        }
    }
    ::close(fd);
    if (result == 0) return true;
    error = result == ETIMEDOUT ? "no connection within " + std::to_string(limitMs / 1000) + " s" : std::strerror(result);
    return false;
}

}  // namespace qvprint
