// Library core: one-time initialisation, the per-thread library error code, the reference-counted
// block heap, the module's own name and folder, the operating-system class and string conversion.
#include <cstdlib>
#include <cstring>

#include "jvrt.h"
#include "service_internal.h"

namespace {

// TlsAlloc returns this same value when it fails, so a failed allocation reads as "no slot" and
// CjvGetTlsStruct then returns null.
constexpr DWORD kNoSlot = 0xFFFFFFFF;
constexpr DWORD kCoreVersion = 0x8010;

HINSTANCE gModule = nullptr;
// Read without the mutex on the quick path of CjvInitLibrary, so it may become 1 only after gSlot
// has its value.
volatile LONG gInitialised = 0;
DWORD gSlot = kNoSlot;

// Frees the calling thread's error slot when the thread ends, as a DLL thread-detach would; the
// library is linked by import, where no detach notification reaches it.
struct SlotReleaser {
    ~SlotReleaser() { CjvFreeTlsThread(); }
};
// Its destructor runs only on threads that have used the object, which is why CjvGetTlsStruct
// takes its address after storing a slot.
thread_local SlotReleaser tSlotReleaser;

// Kept apart from the block it counts, so a block pointer leads to its node only by searching the
// list. The heap's head is declared as another pointer type and is cast at each use.
struct JV_REFCOUNT_NODE {
    void* block;
    LONG count;
    JV_REFCOUNT_NODE* previous;
    JV_REFCOUNT_NODE* next;
};

// The caller must hold the heap's lock, and may use the node only while holding it.
JV_REFCOUNT_NODE* FindNode(JV_REFCOUNT_ALLOC* heap, void* block)
{
    for (auto* node = reinterpret_cast<JV_REFCOUNT_NODE*>(heap->head); node != nullptr; node = node->next)
        if (node->block == block) return node;
    return nullptr;
}

HMODULE OwnModule()
{
    if (gModule == nullptr) {
        HMODULE self = nullptr;
        // The address of a function inside this module identifies it, and the unchanged reference
        // count means there is no handle to release.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&OwnModule), &self);
        gModule = self;
    }
    return gModule;
}

// Splits the module's path at its last backslash and its last dot. Writes are bounded by the
// caller's buffer and always terminated.
int ModulePathPart(WCHAR* buffer, DWORD size, bool folder)
{
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(OwnModule(), path, MAX_PATH);
    // A return equal to the buffer size means the path was cut, and a cut path would give a wrong
    // name or folder.
    if (length == 0 || length >= MAX_PATH) return 0;
    // With nowhere to write, the call still reports success once the path could be read.
    if (buffer == nullptr || size == 0) return 1;
    const WCHAR* slash = qv_wcsrchr(path, u'\\');
    const WCHAR* name = slash != nullptr ? slash + 1 : path;
    if (folder) {
        // The length runs up to the name, so the folder keeps its backslash: "C:\Jv\core.dll"
        // gives "C:\Jv\".
        JvCopyString(buffer, size, path, static_cast<size_t>(name - path));
    } else {
        // Searching from the name on keeps a dot in a folder's name from counting: "C:\a.b\core"
        // gives "core".
        const WCHAR* dot = qv_wcsrchr(name, u'.');
        JvCopyString(buffer, size, name, dot != nullptr ? static_cast<size_t>(dot - name) : qv_wcslen(name));
    }
    return 1;
}

}  // namespace

// Copies up to length characters, stopping at a terminator or when only room for one is left:
// "abcdef" into a capacity of 4 gives "abc". A null source gives an empty string. The ranges may
// overlap, as memmove does the copying.
void JvCopyString(WCHAR* destination, size_t capacity, const WCHAR* source, size_t length)
{
    if (destination == nullptr || capacity == 0) return;
    size_t take = 0;
    if (source != nullptr)
        while (take < length && take + 1 < capacity && source[take] != 0) ++take;
    if (take > 0) std::memmove(destination, source, take * sizeof(WCHAR));
    destination[take] = 0;
}

// Presets the thread's code to JVERR_UNKNOWN, so a call that fails without naming a reason does
// not report the code of an earlier one.
bool JvBeginCall()
{
    if (!CjvInitLibrary()) return false;
    CjvSetLastError(JVERR_UNKNOWN);
    return true;
}

// The code must be read before the slot is freed; a later read would make a fresh, zeroed slot.
DWORD JvThreadExit()
{
    const DWORD code = RtjvGetLastError();
    CjvFreeTlsThread();
    return code;
}

EXTERN_C DLLEXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    if (instance != nullptr) gModule = instance;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
    case DLL_THREAD_ATTACH:
        CjvInitLibrary();
        break;
    case DLL_THREAD_DETACH:
        CjvFreeTlsThread();
        break;
    case DLL_PROCESS_DETACH:
        // Only the calling thread's block can be reached here, and it must go before TlsFree gives
        // up the index. Resetting gSlot makes later calls of CjvFreeTlsThread return at once.
        CjvFreeTlsThread();
        if (gSlot != kNoSlot) TlsFree(gSlot);
        gSlot = kNoSlot;
        break;
    }
    return TRUE;
}

// A module linked by import gets no entry-point notification here: its load is the process
// attach.
const int kAttachedAtLoad = CjvInitLibrary();

// Checks the flag, then checks it again under the mutex, so that two threads arriving together
// allocate one slot. The mutex is named, hence shared with other processes, while the flag and the
// slot belong to this one.
int CjvInitLibrary()
{
    if (InterlockedCompareExchange(&gInitialised, 0, 0) != 0) return 1;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"VljvSetupDllInit");
    if (mutex == nullptr) return 0;
    const DWORD wait = WaitForSingleObject(mutex, INFINITE);
    // An abandoned mutex still passes to the waiter, so it counts as acquired and must be released
    // like any other.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return 0;
    }
    if (gInitialised == 0) {
        if (gSlot == kNoSlot) gSlot = TlsAlloc();
        InterlockedExchange(&gInitialised, 1);
    }
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 1;
}

// Creates the thread's block on first use, zeroed, so its error code starts at 0. The block
// belongs to the thread and is released by CjvFreeTlsThread; callers must not free it.
JV_TLS_STRUCT* CjvGetTlsStruct()
{
    if (gSlot == kNoSlot) return nullptr;
    auto* slot = static_cast<JV_TLS_STRUCT*>(TlsGetValue(gSlot));
    if (slot != nullptr) return slot;
    slot = static_cast<JV_TLS_STRUCT*>(calloc(1, sizeof(JV_TLS_STRUCT)));
    if (slot == nullptr) return nullptr;
    if (!TlsSetValue(gSlot, slot)) {
        free(slot);
        return nullptr;
    }
    (void)&tSlotReleaser;  // make sure this thread frees its slot when it ends
    return slot;
}

// May run more than once on a thread, from DllMain, JvThreadExit and the thread's SlotReleaser:
// the slot is cleared before the block is freed, so a second run finds null.
void CjvFreeTlsThread()
{
    if (gSlot == kNoSlot) return;
    // TlsGetValue resets the last error even when it succeeds, so the caller's value is put back
    // at the end.
    const DWORD saved = GetLastError();
    void* slot = TlsGetValue(gSlot);
    if (slot != nullptr) {
        TlsSetValue(gSlot, nullptr);
        free(slot);
    }
    SetLastError(saved);
}

void CjvSetLastError(DWORD code)
{
    const DWORD saved = GetLastError();
    if (JV_TLS_STRUCT* slot = CjvGetTlsStruct()) slot->errorCode = code;
    SetLastError(saved);
}

EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetLastError(void)
{
    const DWORD saved = GetLastError();
    // Stays the answer when initialisation fails or the thread can get no block.
    DWORD code = JVERR_NOT_INITIALISED;
    if (CjvInitLibrary()) {
        if (JV_TLS_STRUCT* slot = CjvGetTlsStruct()) code = slot->errorCode;
    }
    SetLastError(saved);
    return code;
}

EXTERN_C DLLEXPORT DWORD WINAPI RtjvGetCoreVersion(void) { return kCoreVersion; }

JV_REFCOUNT_ALLOC* CjvRefCountHeapInit()
{
    auto* heap = static_cast<JV_REFCOUNT_ALLOC*>(calloc(1, sizeof(JV_REFCOUNT_ALLOC)));
    if (heap == nullptr) return nullptr;
    InitializeCriticalSection(&heap->lock);
    heap->lockInitialised = 1;
    return heap;
}

void* CjvRefCountHeapAlloc(JV_REFCOUNT_ALLOC* heap, DWORD size)
{
    if (heap == nullptr) return nullptr;
    EnterCriticalSection(&heap->lock);
    auto* node = static_cast<JV_REFCOUNT_NODE*>(calloc(1, sizeof(JV_REFCOUNT_NODE)));
    // A size of 0 still allocates one byte, so null always means failure.
    void* block = node != nullptr ? malloc(size > 0 ? size : 1) : nullptr;
    if (block == nullptr) {
        free(node);
        LeaveCriticalSection(&heap->lock);
        return nullptr;
    }
    node->block = block;
    node->count = 1;
    node->next = reinterpret_cast<JV_REFCOUNT_NODE*>(heap->head);
    // New nodes go to the front; calloc has left the new node's previous pointer null, which marks
    // it as the head.
    if (node->next != nullptr) node->next->previous = node;
    heap->head = reinterpret_cast<JV_REFCOUNT_BLOCK*>(node);
    LeaveCriticalSection(&heap->lock);
    return block;
}

// A null heap or block counts as success; 0 means the block is not, or no longer, in this heap.
int CjvRefCountHeapAddRef(JV_REFCOUNT_ALLOC* heap, void* block)
{
    if (heap == nullptr || block == nullptr) return 1;
    EnterCriticalSection(&heap->lock);
    JV_REFCOUNT_NODE* node = FindNode(heap, block);
    if (node != nullptr) ++node->count;
    LeaveCriticalSection(&heap->lock);
    return node != nullptr ? 1 : 0;
}

int CjvRefCountHeapFree(JV_REFCOUNT_ALLOC* heap, void* block)
{
    if (heap == nullptr || block == nullptr) return 1;
    EnterCriticalSection(&heap->lock);
    JV_REFCOUNT_NODE* node = FindNode(heap, block);
    if (node == nullptr) {
        LeaveCriticalSection(&heap->lock);
        return 0;
    }
    // Allocation starts the count at 1, so after one AddRef the first free leaves 1 and the block
    // lives; the second reaches 0, unlinks the node and releases both.
    if (--node->count <= 0) {
        if (node->previous != nullptr) node->previous->next = node->next;
        else heap->head = reinterpret_cast<JV_REFCOUNT_BLOCK*>(node->next);
        if (node->next != nullptr) node->next->previous = node->previous;
        free(node->block);
        free(node);
    }
    LeaveCriticalSection(&heap->lock);
    return 1;
}

// Frees the remaining blocks whatever their counts. No other thread may be using the heap or
// waiting for its lock, since both are gone afterwards.
int CjvRefCountHeapDestroy(JV_REFCOUNT_ALLOC* heap)
{
    if (heap == nullptr) return 1;
    EnterCriticalSection(&heap->lock);
    auto* node = reinterpret_cast<JV_REFCOUNT_NODE*>(heap->head);
    while (node != nullptr) {
        JV_REFCOUNT_NODE* next = node->next;
        free(node->block);
        free(node);
        node = next;
    }
    heap->head = nullptr;
    LeaveCriticalSection(&heap->lock);
    if (heap->lockInitialised) DeleteCriticalSection(&heap->lock);
    heap->lockInitialised = 0;
    free(heap);
    return 1;
}

// The diagnostic entries stay empty in this build.
void CjvAssert(int, const WCHAR*, const WCHAR*, int) {}
void CjvOutputLog(const WCHAR*, ...) {}
void CjvOutputLogError(const WCHAR*, ...) {}
void CjvOutputWinLog(const WCHAR*, ...) {}

int CjvGetModuleName(WCHAR* buffer, DWORD size) { return ModulePathPart(buffer, size, false); }

int CjvGetModuleDir(WCHAR* buffer, DWORD size) { return ModulePathPart(buffer, size, true); }

// Maps 5.0 to 10, 5.1 to 20, 5.2 to 30 and 6 or later to 40; version 3 or 4 and a failed query
// give 0. Windows may report 6.2 to programs without a matching manifest, which still falls in the
// class of 40.
DWORD CjvGetOsVersion()
{
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(&version)) return 0;
    switch (version.dwMajorVersion) {
    case 3:
    case 4:
        return 0;
    case 5:
        if (version.dwMinorVersion == 0) return 10;
        return version.dwMinorVersion == 2 ? 30 : 20;
    default:
        return 40;
    }
}

WCHAR* CjvA2W(const char* text)
{
    if (text == nullptr) text = "";
    // The length of -1 makes the count include the terminator: "ab" needs 3, and 4 are allocated,
    // so index 3 below stays in range. A failed conversion counts 0 and yields an empty string.
    // The caller releases the result with free.
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    auto* wide = static_cast<WCHAR*>(calloc(static_cast<size_t>(needed) + 1, sizeof(WCHAR)));
    if (wide == nullptr) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return nullptr;
    }
    const int converted = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, needed);
    wide[converted > 0 ? converted : 0] = 0;
    return wide;
}

char* CjvW2A(const WCHAR* text)
{
    if (text == nullptr) text = u"";
    // Counts bytes, not characters, as one WCHAR can take several bytes in the ANSI code page.
    // Ownership and the spare terminator are as in CjvA2W.
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    auto* narrow = static_cast<char*>(calloc(static_cast<size_t>(needed) + 1, 1));
    if (narrow == nullptr) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return nullptr;
    }
    const int converted = WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, needed, nullptr, nullptr);
    narrow[converted > 0 ? converted : 0] = 0;
    return narrow;
}
