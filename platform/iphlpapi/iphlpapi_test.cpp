// GetAdaptersAddresses in a private test network: the host side's veth adapter and loopback.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iphlpapi.h"
#include "netns_fixture.h"
#include "winerror.h"

namespace {

class AdaptersTest : public qvtest::NetNamespaceTest {
protected:
    // Goes through the calls a caller makes: a null buffer to learn the size, a buffer one byte
    // too small, then the exact size. The expectations do not stop the test, so a failure here
    // still returns a buffer.
    std::vector<BYTE> Query(ULONG family, ULONG flags)
    {
        ULONG size = 0;
        EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, nullptr, &size), ULONG(ERROR_BUFFER_OVERFLOW));
        std::vector<BYTE> buffer(size);
        ULONG small = size - 1;
        EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &small),
                  ULONG(ERROR_BUFFER_OVERFLOW));
        // The refused call must report the full size again, not leave the short one in place.
        EXPECT_EQ(small, size);
        EXPECT_EQ(GetAdaptersAddresses(family, flags, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data()), &size),
                  ULONG(ERROR_SUCCESS));
        // The records hold absolute pointers into this vector's storage. Returning the local hands
        // that storage over; a copied vector would still point into the old one.
        return buffer;
    }
    // The list starts at the buffer's first byte. The result points into the buffer and is valid
    // only while that lives; null means no adapter has the name.
    static const IP_ADAPTER_ADDRESSES* Find(const std::vector<BYTE>& buffer, const char* name)
    {
        for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next)
            if (std::string(a->AdapterName) == name) return a;
        return nullptr;
    }
    // Gives one text per address, in list order, with its prefix length. IPv6 is shortened to its
    // first and last two bytes, so fd77::1 with a 64-bit prefix reads "fd77:..:0001/64".
    static std::vector<std::string> Unicasts(const IP_ADAPTER_ADDRESSES* adapter)
    {
        std::vector<std::string> texts;
        for (auto* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
            char text[64] = {};
            const BYTE* bytes = u->Address.lpSockaddr->sa_family == AF_INET
                                    ? reinterpret_cast<const BYTE*>(&reinterpret_cast<SOCKADDR_IN*>(u->Address.lpSockaddr)->sin_addr)
                                    : reinterpret_cast<const BYTE*>(&reinterpret_cast<SOCKADDR_IN6*>(u->Address.lpSockaddr)->sin6_addr);
            if (u->Address.lpSockaddr->sa_family == AF_INET)
                std::snprintf(text, sizeof text, "%d.%d.%d.%d/%d", bytes[0], bytes[1], bytes[2], bytes[3], u->OnLinkPrefixLength);
            else
                std::snprintf(text, sizeof text, "%02x%02x:..:%02x%02x/%d", bytes[0], bytes[1], bytes[14], bytes[15],
                              u->OnLinkPrefixLength);
            texts.push_back(text);
        }
        return texts;
    }
};

TEST_F(AdaptersTest, Ipv4WithPrefixes)
{
    const std::vector<BYTE> buffer = Query(AF_INET, GAA_FLAG_INCLUDE_PREFIX);
    const IP_ADAPTER_ADDRESSES* host = Find(buffer, "qvhost0");
    const IP_ADAPTER_ADDRESSES* loopback = Find(buffer, "lo");
    ASSERT_NE(host, nullptr);
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(host->PhysicalAddressLength, 6u);
    EXPECT_EQ(host->IfType, DWORD(IF_TYPE_ETHERNET_CSMACD));
    EXPECT_EQ(host->Length, sizeof(IP_ADAPTER_ADDRESSES));
    EXPECT_NE(host->IfIndex, 0u);
    EXPECT_EQ(host->Ipv6IfIndex, host->IfIndex);
    // The whole list is compared, so an IPv6 address slipping through the AF_INET filter would
    // fail here as well.
    EXPECT_EQ(Unicasts(host), std::vector<std::string>{"10.77.0.1/24"});
    ASSERT_NE(host->FirstPrefix, nullptr);
    const auto* network = reinterpret_cast<SOCKADDR_IN*>(host->FirstPrefix->Address.lpSockaddr);
    const BYTE* n = reinterpret_cast<const BYTE*>(&network->sin_addr);
    EXPECT_EQ(std::vector<BYTE>(n, n + 4), (std::vector<BYTE>{10, 77, 0, 0}));
    EXPECT_EQ(host->FirstPrefix->PrefixLength, 24u);
    // Loopback has no hardware address, as on Windows.
    EXPECT_EQ(loopback->PhysicalAddressLength, 0u);
    EXPECT_EQ(loopback->IfType, DWORD(IF_TYPE_SOFTWARE_LOOPBACK));
    // The records live inside the caller's buffer.
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        // Catches a Next pointer that leaves the block; it checks where each record starts, not
        // where it ends.
        EXPECT_GE(reinterpret_cast<const BYTE*>(a), buffer.data());
        EXPECT_LT(reinterpret_cast<const BYTE*>(a), buffer.data() + buffer.size());
    }
}

TEST_F(AdaptersTest, Ipv6OnlyIpv6Addresses)
{
    const std::vector<BYTE> buffer = Query(AF_INET6, 0);
    const IP_ADAPTER_ADDRESSES* host = Find(buffer, "qvhost0");
    ASSERT_NE(host, nullptr);
    const std::vector<std::string> unicasts = Unicasts(host);
    // Searched for rather than compared as a whole, since an interface can carry further IPv6
    // addresses, such as a link-local one.
    EXPECT_NE(std::find(unicasts.begin(), unicasts.end(), "fd77:..:0001/64"), unicasts.end());
    for (auto* u = host->FirstUnicastAddress; u != nullptr; u = u->Next) {
        EXPECT_EQ(u->Address.lpSockaddr->sa_family, AF_INET6);
        EXPECT_EQ(u->Address.iSockaddrLength, INT(sizeof(SOCKADDR_IN6)));
    }
    // Prefixes are laid out only on request, and this query passed no flags.
    EXPECT_EQ(host->FirstPrefix, nullptr);
}

// A test run names the interfaces it owns; the others are not listed, so nothing is searched on them.
TEST_F(AdaptersTest, OnlyTheNamedAdaptersOfATestRun)
{
    const char* before = getenv("QV_ADAPTERS");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string kept = before != nullptr ? before : "";
    setenv("QV_ADAPTERS", "qvhost0", 1);
    // The variable is read during each call, so the query has to run between setting and restoring
    // it. Restoring comes before the checks, so that their outcome cannot leave the setting behind
    // for later tests.
    const std::vector<BYTE> buffer = Query(AF_INET, 0);
    if (before != nullptr) setenv("QV_ADAPTERS", kept.c_str(), 1); else unsetenv("QV_ADAPTERS");
    // Both interfaces exist in the test network, as the IPv4 test shows, so the missing loopback
    // is the filter's work.
    EXPECT_NE(Find(buffer, "qvhost0"), nullptr);
    EXPECT_EQ(Find(buffer, "lo"), nullptr);
}

// Needs no network fixture, because the arguments are refused before the interfaces are listed.
TEST(Adapters, BadArguments)
{
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, nullptr), ULONG(ERROR_INVALID_PARAMETER));
    // 99 is none of the three accepted families; the size pointer is valid, so the family alone
    // causes the refusal.
    EXPECT_EQ(GetAdaptersAddresses(99, 0, nullptr, nullptr, &size), ULONG(ERROR_INVALID_PARAMETER));
}

}  // namespace
