// The printer manager: watches the local printers whose driver is on its list, numbers them with
// ids kept in each printer's data and a registry counter, tells its watch clients of printer and
// job events on a thread of its own, and answers the clients' requests given as byte buffers.
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "service_internal.h"

namespace {

constexpr WCHAR kVendor[] = u"Varnel Systems";
// The key in each printer's data under which its id is kept, used when the constructor is given
// none.
constexpr WCHAR kDefaultDataKey[] = u"VarnelOptionUI";
// The registry value that holds the next id to give out, not the last one given.
constexpr WCHAR kNextIdValue[] = u"NextPrinterID";
// Characters in a long name field of a request or reply, terminator included: 520 bytes. Request
// sizes and offsets are built on this.
constexpr DWORD kNameChars = 260;
constexpr DWORD kShortNameChars = 16;

// Owns both objects, though it copies like plain data: the entry in the map is the one that
// counts, and whoever takes it out must delete them.
struct Watched {
    CJVPM_Printer* printer;
    CJVPM_PrinterNotifier* notifier;
};

// The two names together identify a client when it unregisters; the mask holds the events it wants
// to hear of.
struct WatchClient {
    std::u16string first;
    std::u16string second;
    DWORD mask;
};

// A UTF-16 field of a request, which must end within its `chars` characters; false when it does
// not, so that nothing past the request is read.
bool RequestText(const BYTE* at, DWORD chars, std::u16string& out)
{
    out.clear();
    for (DWORD i = 0; i < chars; ++i) {
        WCHAR c;
        // Copied rather than read through a pointer, because the request is a plain byte buffer
        // and may not be aligned.
        std::memcpy(&c, at + i * sizeof(WCHAR), sizeof(c));
        if (c == 0) return true;
        out.push_back(c);
    }
    return false;
}

// The caller must have checked that four bytes are there.
DWORD RequestWord(const BYTE* at)
{
    DWORD value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void ReplyWord(BYTE* at, DWORD value) { std::memcpy(at, &value, sizeof(value)); }

// Holds a critical section for one scope. The same thread may enter again, and the code relies on
// it: AddPrinter calls FindByName and TakeId while it holds the lock.
class Lock {
public:
    explicit Lock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~Lock() { LeaveCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

}  // namespace

// The state behind one or more CJVPM_PrinterManager objects; copies share it by the reference
// count. The lock covers the watched printers, the clients, the id counter and the callback, which
// the watch thread and the callers both use.
struct CJVPM_PrinterManagerImpl {
    LONG references = 1;
    std::u16string dataKey;
    std::u16string registryPath;
    std::vector<std::u16string> drivers;
    std::map<DWORD, Watched> watched;
    DWORD nextId = 1;
    std::vector<WatchClient> clients;
    // Watches the print server itself for new printers; null when it could not be set up, and then
    // only the printers already known are watched.
    CJVPM_PrinterNotifier* server = nullptr;
    HANDLE thread = nullptr;
    HANDLE stop = nullptr;
    JV_PM_WATCH_CALLBACK callback = nullptr;
    void* context = nullptr;
    CRITICAL_SECTION lock;

    CJVPM_PrinterManagerImpl() { InitializeCriticalSection(&lock); }
    ~CJVPM_PrinterManagerImpl();

    DWORD TakeId();
    bool OnDriverList(const WCHAR* driver) const;
    DWORD FindByName(const WCHAR* name);
    DWORD AddPrinter(const WCHAR* name);
    void RemovePrinter(DWORD id);
    void Notify(DWORD printerId, DWORD jobId, DWORD flags);
    void ProcessEvent(DWORD id, bool server);
    int EndWatching();
    static DWORD WINAPI WatchThread(LPVOID parameter);
};

// Gives out the next id and stores the one after it, so that numbers are not used again after a
// restart: with nextId 7 it returns 7 and writes 8.
DWORD CJVPM_PrinterManagerImpl::TakeId()
{
    Lock guard(lock);
    const DWORD id = nextId++;
    CjvSetReigistryValue(HKEY_LOCAL_MACHINE, registryPath.c_str(), kNextIdValue, nextId);
    return id;
}

// Compares the whole name, case included, so an empty list matches no printer. It needs no lock,
// because the list is filled only in the constructor.
bool CJVPM_PrinterManagerImpl::OnDriverList(const WCHAR* driver) const
{
    if (driver == nullptr) return false;
    for (const std::u16string& entry : drivers)
        if (entry == driver) return true;
    return false;
}

// Upper and lower case count as equal. Returns 0 when no watched printer has the name or the name
// is null.
DWORD CJVPM_PrinterManagerImpl::FindByName(const WCHAR* name)
{
    Lock guard(lock);
    if (name == nullptr) return 0;
    for (auto& [id, entry] : watched) {
        const WCHAR* current = entry.printer->GetName();
        if (current != nullptr && lstrcmpiW(current, name) == 0) return id;
    }
    return 0;
}

// Starts watching a printer and returns its id, or 0 if it is watched already or could not be
// opened or watched. Nothing is left behind on failure except a used-up id.
DWORD CJVPM_PrinterManagerImpl::AddPrinter(const WCHAR* name)
{
    Lock guard(lock);
    if (name == nullptr || FindByName(name) != 0) return 0;
    // The new id is only an offer: a printer that carries one in its data may keep that, so the
    // numbers given out can have gaps.
    auto* printer = new (std::nothrow) CJVPM_Printer(name, PRINTER_ALL_ACCESS, dataKey.c_str(), TakeId());
    CJVPM_PrinterNotifier* notifier = nullptr;
    if (printer != nullptr && printer->isValid()) notifier = new (std::nothrow) CJVPM_PrinterNotifier(name);
    if (notifier == nullptr || !notifier->isValid()) {
        delete notifier;
        delete printer;
        return 0;
    }
    DWORD id = printer->GetId();
    // A stored id at or above the counter pushes the counter past it. With nextId 6 and a stored
    // id of 9, nextId is set to 9 and TakeId then leaves 10, in memory and in the registry.
    if (id >= nextId) {
        nextId = id;
        TakeId();
    }
    // A printer whose stored id another watched printer carries already (its data copied from
    // that printer, say) gets a fresh one, so that both stay watched.
    if (watched.count(id) != 0) {
        DWORD fresh = TakeId();
        delete printer;
        printer = nullptr;
        HANDLE open = nullptr;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (OpenPrinterW(const_cast<LPWSTR>(name), &open, &defaults)) {
            if (SetPrinterDataExW(open, dataKey.c_str(), u"PrinterID", REG_DWORD, reinterpret_cast<LPBYTE>(&fresh),
                                  sizeof(fresh)) == ERROR_SUCCESS)
                printer = new (std::nothrow) CJVPM_Printer(name, PRINTER_ALL_ACCESS, dataKey.c_str(), fresh);
            ClosePrinter(open);
        }
        // The reopened printer must report the fresh id. Otherwise the map key and the printer's
        // own data would disagree, so the add is given up.
        if (printer == nullptr || !printer->isValid() || printer->GetId() != fresh) {
            delete printer;
            delete notifier;
            return 0;
        }
        id = fresh;
    }
    // The map owns both objects from here on. The watch thread builds its handle list anew on each
    // pass, so it picks up the printer by itself.
    watched[id] = Watched{printer, notifier};
    return id;
}

// Called only from ProcessEvent, on the watch thread, so no wait is using the notifier's handle
// when it is deleted. The entry leaves the map under the lock, and after that no other thread can
// reach the objects.
void CJVPM_PrinterManagerImpl::RemovePrinter(DWORD id)
{
    Watched entry = {nullptr, nullptr};
    {
        Lock guard(lock);
        auto it = watched.find(id);
        if (it == watched.end()) return;
        entry = it->second;
        watched.erase(it);
    }
    delete entry.notifier;
    delete entry.printer;
}

// Both callers hold the lock. The callback runs on the watch thread and must not call EndWatching,
// which waits for that same thread.
void CJVPM_PrinterManagerImpl::Notify(DWORD printerId, DWORD jobId, DWORD flags)
{
    if (callback == nullptr) return;
    // A callback may register or unregister clients; it is told of the list as it was.
    const std::vector<WatchClient> current = clients;
    // Each client is given only the bits it asked for, and none at all when `flags` is 0. The
    // names stay valid just for the length of the call.
    for (const WatchClient& client : current)
        if ((client.mask & flags) != 0)
            callback(client.first.c_str(), client.second.c_str(), printerId, jobId, flags & client.mask, context);
}

// Fetches one event from the notifier that was signalled, turns the spooler's change bits into the
// flags clients know, and reports them. `id` means something only when isServer is false.
void CJVPM_PrinterManagerImpl::ProcessEvent(DWORD id, bool isServer)
{
    // The removal waits until the lock scope is over: the clients are told first, and the notifier
    // is still needed to free the event record.
    bool remove = false;
    {
        Lock guard(lock);
        CJVPM_PrinterNotifier* notifier = server;
        if (!isServer) {
            auto it = watched.find(id);
            if (it == watched.end()) return;
            notifier = it->second.notifier;
        }
        if (notifier == nullptr) return;
        CJV_PortableStruct items;
        if (!notifier->NextEvent(items)) return;
        JV_PM_PRINTER_NOTIFY* record = notifier->BuildEventStruct(items);
        if (record == nullptr) return;
        DWORD flags = 0;
        DWORD printerId = id;
        if (isServer) {
            printerId = 0;
            // A new printer matters only if its driver is on the list; for any other one the flags
            // stay 0 and no client hears of it.
            if ((record->changeFlags & PRINTER_CHANGE_ADD_PRINTER) != 0 && OnDriverList(record->driverName)) {
                printerId = AddPrinter(record->printerName);
                flags = RTJV_PM_NOTIFY_PRINTER_ADD;
            }
        } else if ((record->changeFlags & PRINTER_CHANGE_DELETE_PRINTER) != 0) {
            // A deletion is reported alone; other changes in the same record are dropped, as the
            // printer is gone.
            flags = RTJV_PM_NOTIFY_PRINTER_DELETE;
            remove = true;
        } else {
            CJVPM_Printer* printer = watched[id].printer;
            if ((record->changeFlags & PRINTER_CHANGE_SET_PRINTER) != 0) {
                flags |= RTJV_PM_NOTIFY_PRINTER_STATUS_CHANGE;
                // A rename shows up only as a changed printer, so the name in the record is
                // compared with the cached one. The status flag is reported along with it.
                const WCHAR* cached = printer->GetCachedName();
                if (record->printerName != nullptr && (cached == nullptr || lstrcmpiW(record->printerName, cached) != 0)) {
                    flags |= RTJV_PM_NOTIFY_PRINTER_RENAME;
                    printer->GetName();
                }
            }
            // One record can carry several changes at once, so the flags are added up and reported
            // in a single call.
            if ((record->changeFlags & PRINTER_CHANGE_ADD_JOB) != 0) flags |= RTJV_PM_NOTIFY_JOB_CREATE;
            if ((record->changeFlags & PRINTER_CHANGE_SET_JOB) != 0) flags |= RTJV_PM_NOTIFY_JOB_STATUS_CHANGE;
            if ((record->changeFlags & PRINTER_CHANGE_DELETE_JOB) != 0) flags |= RTJV_PM_NOTIFY_JOB_DELETE;
        }
        // Must come before the record is freed, because the job id is read from it.
        Notify(printerId, record->jobId, flags);
        notifier->FreeEventStruct(items, record);
    }
    if (remove) RemovePrinter(id);
}

DWORD WINAPI CJVPM_PrinterManagerImpl::WatchThread(LPVOID parameter)
{
    auto* self = static_cast<CJVPM_PrinterManagerImpl*>(parameter);
    for (;;) {
        // Both lists are built anew on each pass, under the lock, while the wait itself runs
        // without it so that other threads can get in. Entries match by position: with a server
        // notifier and printers 3 and 7, ids is 0, 0, 3, 7, and index 2 means printer 3.
        std::vector<HANDLE> handles;
        std::vector<DWORD> ids;
        {
            Lock guard(self->lock);
            handles.push_back(self->stop);
            ids.push_back(0);
            if (self->server != nullptr) {
                handles.push_back(static_cast<HANDLE>(*self->server));
                ids.push_back(0);
            }
            for (auto& [id, entry] : self->watched) {
                handles.push_back(static_cast<HANDLE>(*entry.notifier));
                ids.push_back(id);
            }
        }
        // Any number of printers: the wait splits itself over several threads when it must.
        const DWORD result =
            CjvWaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
        const DWORD index = result - WAIT_OBJECT_0;
        if (result == WAIT_FAILED || index >= handles.size() || index == 0) {
            // A wait that fails ends the watch as a stop does, so that the clients hear of it.
            Lock guard(self->lock);
            self->Notify(0, 0, RTJV_PM_NOTIFY_SHUTDOWN);
            break;
        }
        // Position 1 is the server notifier only if there is one; without it the first printer
        // stands there.
        const bool isServer = self->server != nullptr && index == 1;
        self->ProcessEvent(ids[index], isServer);
    }
    return JvThreadExit();
}

// Stops the watch thread and waits for it. Returns 1 if it was running and ended properly, 0 if
// there was none or a step failed.
int CJVPM_PrinterManagerImpl::EndWatching()
{
    HANDLE running = nullptr;
    {
        Lock guard(lock);
        // Taking the handle out under the lock makes sure that of two callers only one waits for
        // it and closes it.
        running = thread;
        thread = nullptr;
    }
    if (running == nullptr) return 0;
    // Waits without the lock: the watch thread needs it to send its shutdown notice, and the two
    // would otherwise wait for each other.
    const bool stopped = SetEvent(stop) && WaitForSingleObject(running, INFINITE) == WAIT_OBJECT_0;
    const bool closed = CloseHandle(running) != FALSE;
    return stopped && closed ? 1 : 0;
}

CJVPM_PrinterManagerImpl::~CJVPM_PrinterManagerImpl()
{
    // The thread goes first, because it uses the map, the notifiers and the lock that are torn
    // down below.
    EndWatching();
    for (auto& [id, entry] : watched) {
        delete entry.notifier;
        delete entry.printer;
    }
    delete server;
    if (stop != nullptr) CloseHandle(stop);
    DeleteCriticalSection(&lock);
}

// Reads the id counter, splits the driver list, sets up the server notifier and adds the local
// printers that are there already. No watch runs yet; StartWatching begins it.
CJVPM_PrinterManager::CJVPM_PrinterManager(const WCHAR* driverList, const WCHAR* keyName, const WCHAR* dataKey)
    : m_pImpl(new (std::nothrow) CJVPM_PrinterManagerImpl)
{
    CJVPM_PrinterManagerImpl* impl = m_pImpl;
    if (impl == nullptr) return;
    impl->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl->dataKey = dataKey != nullptr ? dataKey : kDefaultDataKey;
    impl->registryPath = std::u16string(u"Software\\") + kVendor + u"\\" +
                         (keyName != nullptr ? keyName : kJvBuild.serviceName);
    DWORD counter = 0;
    // Numbering starts at 1 when no counter is stored yet.
    impl->nextId = CjvGetReigistryValue(HKEY_LOCAL_MACHINE, impl->registryPath.c_str(), kNextIdValue, &counter) ? counter
                                                                                                                 : 1;
    const std::u16string list = driverList != nullptr ? driverList : u"";
    // Splits at each bar and skips empty parts: "A||B" gives A, then nothing for the part from 2
    // to 2, then B. An empty list gives no entry.
    for (size_t start = 0; start <= list.size();) {
        size_t bar = list.find(u'|', start);
        if (bar == std::u16string::npos) bar = list.size();
        if (bar > start) impl->drivers.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
    impl->server = new (std::nothrow) CJVPM_PrinterNotifier(nullptr);
    // An unusable notifier is dropped at once, so that later code only has to test for null.
    if (impl->server != nullptr && !impl->server->isValid()) {
        delete impl->server;
        impl->server = nullptr;
    }
    DWORD needed = 0, count = 0;
    std::vector<BYTE> buffer;
    // The first call, with an empty buffer, tells the size. It loops because printers can be added
    // between two calls; the buffer must grow each time, or the loop ends.
    while (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                          &count) &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size())
        buffer.resize(needed);
    if (buffer.empty() && needed != 0) return;
    for (DWORD i = 0; i < count; ++i) {
        PRINTER_INFO_2W info;
        // Copied out because the byte buffer promises no alignment for the structure. Its string
        // pointers still lead into the buffer, which must therefore outlive the loop body.
        std::memcpy(&info, buffer.data() + i * sizeof(info), sizeof(info));
        // Names that start with a backslash are of the form \\server\printer, printers of another
        // computer, and are left out.
        if (info.pPrinterName == nullptr || info.pPrinterName[0] == u'\\' || !impl->OnDriverList(info.pDriverName))
            continue;
        // A printer that cannot be added is passed over and does not keep the others from being
        // watched.
        impl->AddPrinter(info.pPrinterName);
    }
}

CJVPM_PrinterManager::~CJVPM_PrinterManager()
{
    // The last copy to go deletes the shared state, which also ends a running watch and waits for
    // its thread.
    if (m_pImpl != nullptr && InterlockedDecrement(&m_pImpl->references) == 0) delete m_pImpl;
}

CJVPM_PrinterManager::CJVPM_PrinterManager(const CJVPM_PrinterManager& other) : m_pImpl(other.m_pImpl)
{
    if (m_pImpl != nullptr) InterlockedIncrement(&m_pImpl->references);
}

CJVPM_PrinterManager& CJVPM_PrinterManager::operator=(const CJVPM_PrinterManager& other)
{
    // Two objects that share the same state need no change, which covers self-assignment too.
    if (m_pImpl == other.m_pImpl) return *this;
    if (other.m_pImpl != nullptr) InterlockedIncrement(&other.m_pImpl->references);
    CJVPM_PrinterManagerImpl* old = m_pImpl;
    m_pImpl = other.m_pImpl;
    if (old != nullptr && InterlockedDecrement(&old->references) == 0) delete old;
    return *this;
}

// Null names count as empty. There is no check for duplicates: a client registered twice is called
// twice for each event.
void CJVPM_PrinterManager::RegisterWatchClient(const WCHAR* firstName, const WCHAR* secondName, DWORD eventMask)
{
    if (m_pImpl == nullptr) return;
    Lock guard(m_pImpl->lock);
    m_pImpl->clients.push_back(
        WatchClient{firstName != nullptr ? firstName : u"", secondName != nullptr ? secondName : u"", eventMask});
}

// Removes every entry in which both names match exactly, case included; the mask plays no part. An
// unknown client is no error.
void CJVPM_PrinterManager::UnregisterWatchClient(const WCHAR* firstName, const WCHAR* secondName)
{
    if (m_pImpl == nullptr) return;
    const std::u16string first = firstName != nullptr ? firstName : u"";
    const std::u16string second = secondName != nullptr ? secondName : u"";
    Lock guard(m_pImpl->lock);
    auto& clients = m_pImpl->clients;
    for (auto it = clients.begin(); it != clients.end();) {
        if (it->first == first && it->second == second) it = clients.erase(it);
        else ++it;
    }
}

int CJVPM_PrinterManager::StartWatching(JV_PM_WATCH_CALLBACK callback, void* context)
{
    if (m_pImpl == nullptr) return 0;
    // Held until the handle is stored. The new thread takes the same lock before anything else it
    // does with the state, so it starts its work only after that.
    Lock guard(m_pImpl->lock);
    m_pImpl->callback = callback;
    m_pImpl->context = context;
    // A watch that runs already goes on, with the new callback and context from its next event,
    // and the call returns 0.
    if (m_pImpl->thread != nullptr) return 0;
    m_pImpl->thread = CreateThread(nullptr, 0, &CJVPM_PrinterManagerImpl::WatchThread, m_pImpl, 0, nullptr);
    return m_pImpl->thread != nullptr ? 1 : 0;
}

int CJVPM_PrinterManager::EndWatching() { return m_pImpl != nullptr ? m_pImpl->EndWatching() : 0; }

DWORD CJVPM_PrinterManager::GetPrinterId(const WCHAR* printerName)
{
    return m_pImpl != nullptr ? m_pImpl->FindByName(printerName) : 0;
}

int CJVPM_PrinterManager::GetPrinterName(DWORD printerId, WCHAR* buffer, DWORD size)
{
    if (m_pImpl == nullptr || buffer == nullptr || size == 0) return 0;
    // Keeps the watch thread from deleting the printer while its name is being copied.
    Lock guard(m_pImpl->lock);
    auto it = m_pImpl->watched.find(printerId);
    if (it == m_pImpl->watched.end()) return 0;
    const WCHAR* name = it->second.printer->GetName();
    // A name that does not fit is not given in part.
    if (name == nullptr || qv_wcslen(name) >= size) {
        buffer[0] = 0;
        return 0;
    }
    JvCopyString(buffer, size, name);
    return 1;
}

// Returns 1 when a reply was written, whose first word is 0 or an error code. Returns 0 when the
// request is unknown, has the wrong size or does not fit the reply buffer; replyLength is then
// left as it was.
int CJVPM_PrinterManager::ProcessClientMsg(const void* request, DWORD requestLength, void* reply, DWORD replyCapacity,
                                           DWORD* replyLength)
{
    if (request == nullptr || reply == nullptr || replyLength == nullptr || requestLength < 4) return 0;
    const auto* in = static_cast<const BYTE*>(request);
    auto* out = static_cast<BYTE*>(reply);
    std::u16string first, second;
    switch (RequestWord(in)) {
    case JV_PM_REQUEST_PRINTER_ID: {
        // The name takes up the rest of the request and must carry its terminator: 24 bytes leave
        // room for 10 characters including it.
        if (replyCapacity < 8 || !RequestText(in + 4, (requestLength - 4) / sizeof(WCHAR), first)) return 0;
        const DWORD id = GetPrinterId(first.c_str());
        ReplyWord(out, id != 0 ? 0 : JVERR_UNKNOWN_PRINTER);
        ReplyWord(out + 4, id);
        *replyLength = 8;
        return 1;
    }
    case JV_PM_REQUEST_REGISTER:
        // The layout is fixed: 4 bytes of request code, 32 for the short name, 520 for the long
        // one and 4 for the mask, which makes 560 and puts the mask at 556.
        if (requestLength != 560 || replyCapacity < 4 || !RequestText(in + 4, kShortNameChars, first) ||
            !RequestText(in + 36, kNameChars, second))
            return 0;
        RegisterWatchClient(first.c_str(), second.c_str(), RequestWord(in + 556));
        ReplyWord(out, 0);
        *replyLength = 4;
        return 1;
    case JV_PM_REQUEST_UNREGISTER:
        // Here both names are long fields: 4 + 520 + 520 = 1044, with the second at 524.
        if (requestLength != 1044 || replyCapacity < 4 || !RequestText(in + 4, kNameChars, first) ||
            !RequestText(in + 524, kNameChars, second))
            return 0;
        UnregisterWatchClient(first.c_str(), second.c_str());
        ReplyWord(out, 0);
        *replyLength = 4;
        return 1;
    case JV_PM_REQUEST_PRINTER_NAME: {
        if (requestLength != 8 || replyCapacity < 4 + kNameChars * sizeof(WCHAR)) return 0;
        WCHAR name[kNameChars] = {};
        const bool known = GetPrinterName(RequestWord(in + 4), name, kNameChars) != 0;
        if (!known) std::memset(name, 0, sizeof(name));
        ReplyWord(out, known ? 0 : JVERR_UNKNOWN_PRINTER);
        // The whole field is sent whatever the length of the name, so this reply is 524 bytes even
        // for an unknown printer.
        std::memcpy(out + 4, name, sizeof(name));
        *replyLength = 4 + sizeof(name);
        return 1;
    }
    default:
        return 0;
    }
}

// Creates the key that holds the id counter, or removes it when `create` is 0. The path is put
// together as in the manager's constructor, so both must be given the same keyName.
int CjvPMSetupRegistry(int create, const WCHAR* keyName)
{
    const std::u16string vendor = std::u16string(u"Software\\") + kVendor;
    const std::u16string path = vendor + u"\\" + (keyName != nullptr ? keyName : kJvBuild.serviceName);
    if (create) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return 0;
        return RegCloseKey(key) == ERROR_SUCCESS ? 1 : 0;
    }
    // The result of the second delete is dropped on purpose by the comma expression; `own` depends
    // on the tree delete alone.
    const bool own = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS &&
                     (RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()), true);
    // The vendor key goes only when nothing else of the vendor's is left under it.
    bool vendorGone = false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, vendor.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD subKeys = 0, values = 0;
        // Empty means neither subkeys nor values; if the query itself fails, the key counts as not
        // empty and stays.
        const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                           subKeys == 0 && values == 0;
        RegCloseKey(key);
        vendorGone = empty && RegDeleteKeyW(HKEY_LOCAL_MACHINE, vendor.c_str()) == ERROR_SUCCESS;
    }
    // When removing, 1 means that both keys are gone. If something else still lies under the
    // vendor key, the result is 0 even though the manager's own key was removed.
    return own && vendorGone ? 1 : 0;
}
