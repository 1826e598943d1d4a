// Printer discovery: one thread per usable local address sends the identification request as an
// IPv4 directed broadcast or to the IPv6 discovery group and appends each printer that describes
// itself to the caller's PrinterList.
#include <cstring>

#include "big_endian.h"
#include "connection.h"
#include "iphlpapi.h"
#include "ws2tcpip.h"

namespace {

// Finds printers on the local network and collects their descriptions in a list the caller owns.
// P_RefreshPrinterList puts its arguments into gDiscovery, has FillSlots turn local addresses into
// slots and starts one DiscoveryThread per slot. Each thread sends its request in Discover and
// gathers answers in Listen, while AddPrinter merges them into the shared list under the critical
// section. A thread reports through its slot, and the refresh waits for the threads before it adds
// up their results. The list must be opened before a refresh and can be measured, copied and freed
// afterwards.
constexpr int kSlotMax = 10;
constexpr DWORD kListGrowth = 10;
constexpr DWORD kAdapterBufferFirst = 15000;
constexpr int kAdapterQueries = 3;
constexpr DWORD kThreadStartPauseMs = 100;
constexpr DWORD kFirstWaitMs = 1000;
constexpr DWORD kDonePollMs = 100;
constexpr ULONGLONG kListenMinimumMs = 1500;
constexpr ULONGLONG kAfterAnswerMs = 1500;
// Datagrams already waiting at the deadline that are still read: a full list's worth, twice over.
constexpr int kLateAnswersTaken = 256;
constexpr int kBindRetries = 10;
constexpr DWORD kBindRetryMs = 500;
// 16 bytes of head plus the record. Listen holds the length field against it: with a 104-byte
// record the packet is 120 bytes, and the field must be (120 - 8) / 4 = 28 words.
constexpr int kDescriptionPacket = 16 + sizeof(PrinterInfoRecord);
constexpr BYTE kDiscoveryGroup[16] = {0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x88, 0, 0, 0x01};

// One thread's orders and its outcome. The refresh fills a slot before the thread starts and reads
// the outcome only after done is 1, so the fields need no lock.
struct Slot {
    BYTE hardware[6];
    int family;  // AF_INET or AF_INET6
    BYTE address[16];
    ULONG prefixLength;
    DWORD interfaceIndex;
    DWORD errorWord;
    int result;
    LONG volatile done;
};

// One refresh at a time per process; the threads reach the list through the caller's pointer,
// since growing may move the block.
struct DiscoveryState {
    PrinterList** list = nullptr;
    int ipv6 = 0;
    int waitMs = 0;
    CRITICAL_SECTION section;
    Slot slots[kSlotMax];
    int slotCount = 0;
};
DiscoveryState gDiscovery;

}  // namespace

// The head of a block of varying size: records runs on for capacity entries, and ListBytes gives
// the true size. U_GetPrinterListData hands this layout to the caller byte for byte, so moving a
// field changes what callers read.
struct PrinterList {
    DWORD capacity;
    DWORD count;
    PrinterInfoRecord records[1];
};

namespace {

constexpr SIZE_T ListBytes(DWORD capacity) { return 8 + SIZE_T(sizeof(PrinterInfoRecord)) * capacity; }

// The directed broadcast of an address, by its prefix length in whole octets.
void BroadcastOf(const BYTE* address, ULONG prefixLength, BYTE* broadcast)
{
    std::memcpy(broadcast, address, 4);
    // Prefixes are rounded down to whole octets: 28 keeps three, 20 keeps two and sets the last
    // two to 255, and anything below 8 gives 255 throughout.
    const int keep = prefixLength >= 24 ? 3 : prefixLength >= 16 ? 2 : prefixLength >= 8 ? 1 : 0;
    for (int i = keep; i < 4; ++i) broadcast[i] = 0xFF;
}

// Appends a description unless a record with its IPv4 address is there. False when the list
// cannot grow.
bool AddPrinter(const BYTE* record, bool& added)
{
    added = false;
    EnterCriticalSection(&gDiscovery.section);
    // Read only inside the lock, since another thread may just have replaced the block and freed
    // the old one.
    PrinterList* list = *gDiscovery.list;
    bool ok = true;
    bool known = false;
    // Only the IPv4 address counts, so a printer that answers on two interfaces, or is known from
    // an earlier refresh, is listed once and keeps its first record.
    for (DWORD i = 0; i < list->count && !known; ++i)
        known = std::memcmp(list->records[i].ipv4, record + offsetof(PrinterInfoRecord, ipv4), 4) == 0;
    if (!known) {
        if (list->count == list->capacity) {
            const DWORD capacity = list->capacity + kListGrowth;
            // Zeroed memory matters because the whole capacity is copied out to callers, unused
            // records included. If the allocation fails, the old block stays in place with its
            // records.
            auto* grown = static_cast<PrinterList*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, ListBytes(capacity)));
            if (grown == nullptr) {
                ok = false;
            } else {
                std::memcpy(grown, list, ListBytes(list->capacity));
                // Set after the copy, which has just brought the old capacity over.
                grown->capacity = capacity;
                GlobalFree(list);
                *gDiscovery.list = list = grown;
            }
        }
        if (ok) {
            std::memcpy(&list->records[list->count], record, sizeof(PrinterInfoRecord));
            ++list->count;
            added = true;
        }
    }
    LeaveCriticalSection(&gDiscovery.section);
    return ok;
}

// Ends at its deadline whatever arrives: a host that keeps sending to the port must not hold a
// refresh open for as long as it sends. What had arrived by then is still taken (a listener
// that a busy machine let run only after its deadline would otherwise lose answers that came in
// time), up to a bound.
int Listen(SOCKET s, Slot& slot)
{
    const ULONGLONG waitMs = gDiscovery.waitMs > 0 ? ULONGLONG(gDiscovery.waitMs) : 0;
    ULONGLONG deadline = GetTickCount64() + (waitMs > kListenMinimumMs ? waitMs : kListenMinimumMs);
    bool answered = false;
    int added = 0;
    int takenLate = 0;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // Every pass after the deadline counts, whatever it reads, so the thread takes at most 256
        // more datagrams unless a first answer moves the deadline.
        if (now >= deadline && ++takenLate > kLateAnswersTaken) return added;
        const DWORD leftMs = now >= deadline ? 0 : DWORD(deadline - now);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval timeout{LONG(leftMs / 1000), LONG((leftMs % 1000) * 1000)};
        const int ready = select(0, &readable, nullptr, nullptr, &timeout);
        if (ready == SOCKET_ERROR) {
            slot.errorWord = DWORD(WSAGetLastError());
            return added;
        }
        if (ready == 0) {
            // The time was taken before the wait, so a wait that ends at the deadline leads to one
            // more pass with a zero timeout, which picks up anything that came in meanwhile.
            if (now >= deadline) return added;
            continue;
        }
        BYTE packet[kNetPacketMax];
        const int received = recvfrom(s, reinterpret_cast<char*>(packet), sizeof packet, 0, nullptr, nullptr);
        if (received == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAEMSGSIZE) continue;  // someone's oversized datagram, not a description
            slot.errorWord = DWORD(error);
            return added;
        }
        // Judged by the bytes that came, never by a length field alone.
        if (received < kDescriptionPacket || packet[0] != kNetKindControlReply || GetBE16(packet + 1) != 0x0005 ||
            GetBE32(packet + 4) * 4 != DWORD(kDescriptionPacket - 8))
            continue;
        if (!answered) {
            answered = true;
            // Only the first description can move the deadline, and only outward. With a 1500 ms
            // wait and an answer after 1400 ms, listening goes on to 2900 ms; later answers add
            // nothing.
            if (deadline < GetTickCount64() + kAfterAnswerMs) deadline = GetTickCount64() + kAfterAnswerMs;
        }
        if (packet[16] != 0 || packet[17] != 0) continue;
        bool isNew = false;
        if (!AddPrinter(packet + 16, isNew)) return ResultNoMemory;
        if (isNew) ++added;
    }
}

int Discover(Slot& slot)
{
    const bool v6 = slot.family == AF_INET6;
    SOCKET s = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        slot.errorWord = DWORD(WSAGetLastError());
        return NetResultSocketError;
    }
    SOCKADDR_IN6 to6{}, local6{};
    SOCKADDR_IN to4{}, local4{};
    const int on = 1;
    bool ok;
    if (v6) {
        const DWORD index = slot.interfaceIndex;
        // The group address does not say which network to use, so the outgoing interface has to be
        // set; otherwise each thread would send on the default one.
        ok = setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, reinterpret_cast<const char*>(&index), sizeof index) == 0 &&
             setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) == 0;
        to6.sin6_family = AF_INET6;
        to6.sin6_port = htons(kNetPortRequest);
        std::memcpy(&to6.sin6_addr, kDiscoveryGroup, 16);
        local6.sin6_family = AF_INET6;
        local6.sin6_port = htons(kNetPortRequest);
    } else {
        // Winsock refuses to send to a broadcast address without SO_BROADCAST, and SO_REUSEADDR
        // lets the threads bind the same port side by side.
        ok = setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
             setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) == 0;
        to4.sin_family = AF_INET;
        to4.sin_port = htons(kNetPortRequest);
        BroadcastOf(slot.address, slot.prefixLength, reinterpret_cast<BYTE*>(&to4.sin_addr));
        local4.sin_family = AF_INET;
        local4.sin_port = htons(kNetPortRequest);
    }
    const sockaddr* local = v6 ? reinterpret_cast<const sockaddr*>(&local6) : reinterpret_cast<const sockaddr*>(&local4);
    const int localLength = v6 ? int(sizeof local6) : int(sizeof local4);
    const sockaddr* to = v6 ? reinterpret_cast<const sockaddr*>(&to6) : reinterpret_cast<const sockaddr*>(&to4);
    int result = NetResultSocketError;
    if (ok) {
        for (int attempt = 0;; ++attempt) {
            ok = bind(s, local, localLength) == 0;
            // Up to eleven tries with ten pauses of 500 ms. Leaving before the pause on the last
            // try keeps bind's error code for the error word.
            if (ok || attempt == kBindRetries) break;
            Sleep(kBindRetryMs);
        }
    }
    if (ok) {
        BYTE request[16];
        znet::WriteHeader(request, kNetKindControl, 0x02, 2, 0, 0x88888888u);
        ok = sendto(s, reinterpret_cast<const char*>(request), sizeof request, 0, to, localLength) == int(sizeof request);
    }
    if (ok)
        result = Listen(s, slot);
    else
        slot.errorWord = DWORD(WSAGetLastError());
    closesocket(s);
    return result;
}

DWORD WINAPI DiscoveryThread(LPVOID parameter)
{
    Slot& slot = gDiscovery.slots[reinterpret_cast<INT_PTR>(parameter)];
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 0), &data);
    if (started != 0) {
        slot.errorWord = DWORD(started);
        slot.result = NetResultSocketError;
    } else {
        slot.result = Discover(slot);
        WSACleanup();
    }
    // Must stay the last write: once the refresh sees 1, it takes the result and the error word as
    // final.
    InterlockedExchange(&slot.done, 1);
    return 0;
}

// The search slots: every unicast address of the family on adapters with a 6-byte hardware
// address, at most kSlotMax. ResultNoMemory when the adapter list cannot be had for its size.
int FillSlots(int ipv6)
{
    gDiscovery.slotCount = 0;
    ULONG size = kAdapterBufferFirst;
    BYTE* buffer = nullptr;
    // Starts as an overflow so that the first query runs. A query that finds the buffer too small
    // stores the size needed, and the next pass allocates that much; the adapters may change in
    // between, hence more than one retry.
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int query = 0; query < kAdapterQueries && status == ERROR_BUFFER_OVERFLOW; ++query) {
        GlobalFree(buffer);
        buffer = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, size));
        if (buffer == nullptr) return ResultNoMemory;
        status = GetAdaptersAddresses(ipv6 != 0 ? AF_INET6 : AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                      reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer), &size);
    }
    if (status == ERROR_BUFFER_OVERFLOW) {
        GlobalFree(buffer);
        return ResultNoMemory;
    }
    // Other failures, such as no address of this family, leave the slot count at 0, which the
    // refresh reports as ResultNotFound.
    if (status == ERROR_SUCCESS) {
        for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer);
             adapter != nullptr && gDiscovery.slotCount < kSlotMax; adapter = adapter->Next) {
            if (adapter->PhysicalAddressLength != 6) continue;
            for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr && gDiscovery.slotCount < kSlotMax;
                 unicast = unicast->Next) {
                const sockaddr* address = unicast->Address.lpSockaddr;
                if (address == nullptr) continue;
                // The slot is only claimed when the count goes up at the end, so an address of
                // another family leaves it free for the next one.
                Slot& slot = gDiscovery.slots[gDiscovery.slotCount];
                std::memset(&slot, 0, sizeof slot);
                std::memcpy(slot.hardware, adapter->PhysicalAddress, 6);
                slot.family = address->sa_family;
                if (slot.family == AF_INET)
                    std::memcpy(slot.address, &reinterpret_cast<const SOCKADDR_IN*>(address)->sin_addr, 4);
                else if (slot.family == AF_INET6)
                    std::memcpy(slot.address, &reinterpret_cast<const SOCKADDR_IN6*>(address)->sin6_addr, 16);
                else
                    continue;
                slot.prefixLength = unicast->OnLinkPrefixLength;
                slot.interfaceIndex = slot.family == AF_INET ? adapter->IfIndex : adapter->Ipv6IfIndex;
                ++gDiscovery.slotCount;
            }
        }
    }
    GlobalFree(buffer);
    return 0;
}

}  // namespace

extern "C" DLLEXPORT int WINAPI U_OpenPrinterList(PrinterList** list)
{
    if (list == nullptr) return ResultBadArgument;
    auto* opened = static_cast<PrinterList*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, ListBytes(kListGrowth)));
    if (opened == nullptr) return ResultNoMemory;
    opened->capacity = kListGrowth;
    *list = opened;
    return 0;
}

// Clears the caller's pointer, so a second call with it returns ResultBadArgument instead of
// freeing the block twice.
extern "C" DLLEXPORT int WINAPI U_FreePrinterList(PrinterList** list)
{
    if (list == nullptr || *list == nullptr) return ResultBadArgument;
    GlobalFree(*list);
    *list = nullptr;
    return 0;
}

extern "C" DLLEXPORT int WINAPI U_GetPrinterListSize(PrinterList** list, int* size)
{
    // The size goes by capacity, not count, and a refresh may enlarge the list, so a size asked
    // for earlier can be too small afterwards.
    if (list == nullptr || *list == nullptr || size == nullptr) return ResultBadArgument;
    *size = int(ListBytes((*list)->capacity));
    return 0;
}

extern "C" DLLEXPORT int WINAPI U_GetPrinterListData(PrinterList** list, BYTE* destination, UINT length)
{
    if (list == nullptr || *list == nullptr || destination == nullptr) return ResultBadArgument;
    const SIZE_T size = ListBytes((*list)->capacity);
    std::memcpy(destination, *list, length < size ? length : size);
    return 0;
}

extern "C" DLLEXPORT int WINAPI P_RefreshPrinterList(int ipv6, PrinterList** list, int* errorWord, int waitMs)
{
    if (list == nullptr || *list == nullptr || errorWord == nullptr) return ResultBadArgument;
    gDiscovery.list = list;
    gDiscovery.ipv6 = ipv6;
    gDiscovery.waitMs = waitMs;
    // The error word is left unwritten on the early returns here and when a thread cannot be
    // started.
    const int filled = FillSlots(ipv6);
    if (filled != 0) return filled;
    if (gDiscovery.slotCount == 0) return ResultNotFound;

    InitializeCriticalSection(&gDiscovery.section);
    HANDLE threads[kSlotMax] = {};
    int started = 0;
    for (; started < gDiscovery.slotCount; ++started) {
        Slot& slot = gDiscovery.slots[started];
        slot.errorWord = 0;
        slot.result = 0;
        slot.done = 0;
        threads[started] = CreateThread(nullptr, 0, DiscoveryThread, reinterpret_cast<LPVOID>(INT_PTR(started)), 0, nullptr);
        if (threads[started] == nullptr) break;
        if (started + 1 < gDiscovery.slotCount) Sleep(kThreadStartPauseMs);
    }
    if (started < gDiscovery.slotCount) {
        // The threads already running use the list, the slots and the critical section, so they
        // must end before this returns. What they added stays in the list.
        for (int i = 0; i < started; ++i) {
            WaitForSingleObject(threads[i], INFINITE);
            CloseHandle(threads[i]);
        }
        DeleteCriticalSection(&gDiscovery.section);
        return ResultNoMemory;
    }
    Sleep(kFirstWaitMs);
    for (int i = 0; i < started; ++i) {
        while (InterlockedCompareExchange(&gDiscovery.slots[i].done, 0, 0) == 0) Sleep(kDonePollMs);
        // The thread has stored everything; its handle only has to be let go.
        WaitForSingleObject(threads[i], INFINITE);
        CloseHandle(threads[i]);
    }
    DeleteCriticalSection(&gDiscovery.section);
    *errorWord = 0;
    int sum = 0;
    // The first failed slot decides the result and hides the counts of the others, though their
    // printers are in the list. Otherwise the sum counts only new printers: a second refresh that
    // finds nothing new returns 0.
    for (int i = 0; i < started; ++i) {
        const Slot& slot = gDiscovery.slots[i];
        if (slot.result < 0) {
            *errorWord = int(slot.errorWord);
            return slot.result;
        }
        sum += slot.result;
    }
    return sum;
}
