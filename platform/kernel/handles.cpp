/*
 * Maps opaque handle values to shared kernel objects. One process-wide table under a single mutex
 * holds the handle map, a count of open handles for each object and an index of names. Creating,
 * opening and duplicating add an entry and raise the count. CloseHandle lowers it, and at zero it
 * drops the name and then, outside the lock, tells the object. Pseudo handles have no table entry
 * and are recognised by value.
 */
#include <unistd.h>

#include <unordered_map>

#include "kernel.h"

namespace qvplat {
namespace {

// Handle values start above the small integers that uninitialised or miscast variables tend to
// hold, and step by 4 as Windows handles do (some callers keep flags in the low bits).
constexpr uintptr_t kFirstHandle = 0x100;
// The first handles are 0x100, 0x104 and 0x108, so the two low bits stay clear.
constexpr uintptr_t kHandleStep = 4;
// The same value as INVALID_HANDLE_VALUE, so LookupHandle does not resolve it; IsCurrentProcess
// and DuplicateHandle check for it themselves.
const HANDLE kCurrentProcessHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
const HANDLE kCurrentThreadHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// The process itself, for DuplicateHandle of GetCurrentProcess(): waitable, never signalled
// while anyone can wait on it.
class ProcessObject final : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    WaitEnder Ender() const override { return {WaitEnder::Act, 0}; }
};

struct HandleTable {
    std::mutex lock;
    uintptr_t next = kFirstHandle;
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
    // Counts handles, not shared_ptr references, so a lookup still in use does not delay
    // OnLastHandleClosed. An entry exists while its object has a handle, which keeps the raw
    // pointer key valid.
    std::unordered_map<const KernelObject*, size_t> handleCounts;
    // Holds strong references, so the name must go with the last handle or the object would stay
    // alive and could still be opened.
    std::unordered_map<std::u16string, std::shared_ptr<KernelObject>> names;
};

// Never destroyed: threads may still close handles while the process exits.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

// The caller must hold table.lock. Values only move forward, so a closed handle stays invalid
// instead of naming a newer object.
HANDLE AddLocked(HandleTable& table, std::shared_ptr<KernelObject> object)
{
    HANDLE handle = reinterpret_cast<HANDLE>(table.next);
    table.next += kHandleStep;
    // Must come before the move below, which empties `object`.
    ++table.handleCounts[object.get()];
    table.objects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<KernelObject> CurrentProcessObject()
{
    // Every call yields the same object, which lets IsCurrentProcess compare by pointer.
    static auto* process = new std::shared_ptr<KernelObject>(std::make_shared<ProcessObject>());
    return *process;
}

// "Local\" names the session namespace, which within one process is the plain one.
std::u16string NamespaceName(const std::u16string& name)
{
    constexpr std::u16string_view kLocal = u"Local\\";
    // "Local\Foo" becomes "Foo"; a name shorter than the prefix compares unequal and is kept
    // whole.
    return name.compare(0, kLocal.size(), kLocal) == 0 ? name.substr(kLocal.size()) : name;
}

bool IsCurrentProcess(HANDLE process)
{
    if (process == kCurrentProcessHandle) return true;
    std::shared_ptr<KernelObject> object = LookupHandle(process);
    return object != nullptr && object == CurrentProcessObject();
}

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return AddLocked(table, std::move(object));
}

// Returns a shared reference, so the object survives even if another thread closes the handle
// right afterwards.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    if (handle == kCurrentThreadHandle) return kernel::CurrentThread();
    HandleTable& table = Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.objects.find(handle);
        if (found != table.objects.end()) return found->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// `create` and `sameType` run with the table locked, so two threads asking for one name cannot
// both create it. Neither may call back into a function that takes this lock, as it is not
// recursive.
HANDLE CreateNamedHandle(const std::u16string& name, const KernelObjectTypeCheck& sameType,
                         const std::function<std::shared_ptr<KernelObject>()>& create)
{
    const std::u16string key = NamespaceName(name);
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.names.find(key);
    if (found != table.names.end()) {
        if (!sameType(*found->second)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE handle = AddLocked(table, found->second);
        // Set on success too: the last error is how a caller tells an existing object from a new
        // one.
        SetLastError(ERROR_ALREADY_EXISTS);
        return handle;
    }
    std::shared_ptr<KernelObject> object = create();
    if (!object) return nullptr;
    table.names.emplace(key, object);
    HANDLE handle = AddLocked(table, std::move(object));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE OpenNamedHandle(const std::u16string& name, const KernelObjectTypeCheck& sameType)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.names.find(NamespaceName(name));
    if (found == table.names.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!sameType(*found->second)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return AddLocked(table, found->second);
}

}  // namespace qvplat

using namespace qvplat;

QVAPI BOOL CloseHandle(HANDLE handle)
{
    if (handle == kCurrentProcessHandle || handle == kCurrentThreadHandle) return TRUE;
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.objects.find(handle);
        if (found == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Taken out of the table into a variable that outlives the guard, so neither
        // OnLastHandleClosed nor a destructor run from here holds the table lock.
        object = std::move(found->second);
        table.objects.erase(found);
        auto count = table.handleCounts.find(object.get());
        if (--count->second == 0) {
            table.handleCounts.erase(count);
            last = true;
            for (auto name = table.names.begin(); name != table.names.end(); ++name) {
                if (name->second == object) {
                    table.names.erase(name);
                    // CreateNamedHandle files a new object under one key, so the first match is
                    // enough.
                    break;
                }
            }
        }
    }
    if (last) object->OnLastHandleClosed();
    return TRUE;
}

QVAPI HANDLE GetCurrentProcess(void) { return kCurrentProcessHandle; }

QVAPI HANDLE GetCurrentThread(void) { return kCurrentThreadHandle; }

// Makes a second handle to the same object; the access and inherit arguments have no effect. With
// a null `target` no handle is made, and the call can still close the source.
QVAPI BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                           DWORD /*access*/, BOOL /*inherit*/, DWORD options)
try {
    // Only this process's handles exist here; another process's handle cannot be named.
    if (!IsCurrentProcess(sourceProcess) || (target != nullptr && !IsCurrentProcess(targetProcess))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::shared_ptr<KernelObject> object =
        source == kCurrentProcessHandle ? CurrentProcessObject() : LookupHandle(source);
    if (!object) return FALSE;
    if (target != nullptr) {
        *target = NewHandle(object);
        if (*target == nullptr) return FALSE;
    }
    // Closed only after the copy exists: the count goes from 1 to 2 and back to 1, so the object
    // is not told that its last handle closed.
    if ((options & DUPLICATE_CLOSE_SOURCE) != 0) CloseHandle(source);
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

QVAPI DWORD GetCurrentThreadId(void) { return kernel::HostThreadId(); }
