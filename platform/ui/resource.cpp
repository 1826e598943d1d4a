// The resources of each module: each table the build's resource compiler links into a module
// (one per script, as a linker joins several compiled scripts) registers itself as the module
// loads, and the Find/Load calls read the tables of that module only.
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "display.h"
#include "image.h"
#include "ui.h"
#include "qvutf16.h"

namespace qvui {
namespace {

std::mutex gResourceLock;
// Maps each module to the tables it registered, guarded by gResourceLock. The map is never
// deleted, so a module that unregisters during process exit still finds it intact.
auto& gTables = *new std::map<HMODULE, std::vector<const QV_RESOURCE*>>;

// The reference count is left unchanged, so asking which module holds an address does not keep
// that module loaded. A failed lookup yields null, which the caller must check.
HMODULE ModuleOf(const void* address)
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(address), &module);
    return module;
}

bool SameName(LPCWSTR a, LPCWSTR b)
{
    // A numeric name is the number itself stored in the pointer, so it is compared as a value and
    // must not be read as a string.
    if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b)) return a == b;
    std::u16string_view nameB(b);
    // "#123" names the number 123.
    if (!nameB.empty() && nameB[0] == u'#') return IS_INTRESOURCE(a) && reinterpret_cast<ULONG_PTR>(a) == static_cast<ULONG_PTR>(_wtoi(b + 1));
    return qv::EqualsNoCase(a, nameB);
}

// A null module means the program's own executable. Tables are searched in the order they were
// registered and the first match wins. The result points into the module's own table, and the lock
// does not protect it after the return.
const QV_RESOURCE* Lookup(HMODULE module, LPCWSTR type, LPCWSTR name)
{
    if (module == nullptr) module = GetModuleHandleW(nullptr);
    std::lock_guard<std::mutex> hold(gResourceLock);
    auto table = gTables.find(module);
    if (table == gTables.end()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    bool typeSeen = false;
    for (const QV_RESOURCE* first : table->second) {
        // An entry with a null type ends each table.
        for (const QV_RESOURCE* r = first; r->type != nullptr; ++r) {
            if (!SameName(r->type, type)) continue;
            typeSeen = true;
            if (SameName(r->name, name)) return r;
        }
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

// Reads a little-endian word byte by byte, so p need not be aligned: bytes 34 12 give 0x1234.
WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

}  // namespace
}  // namespace qvui

using namespace qvui;

QVAPI void QvRegisterResources(const void* anchor, const QV_RESOURCE* table)
{
    HMODULE module = ModuleOf(anchor);
    if (module == nullptr || table == nullptr) return;
    std::lock_guard<std::mutex> hold(gResourceLock);
    std::vector<const QV_RESOURCE*>& tables = gTables[module];
    // Registering the same table again changes nothing.
    for (const QV_RESOURCE* known : tables) {
        if (known == table) return;
    }
    tables.push_back(table);
}

QVAPI void QvUnregisterResources(const void* anchor)
{
    std::lock_guard<std::mutex> hold(gResourceLock);
    // The address is matched against the registered table pointers themselves, across the modules,
    // so no module lookup is needed.
    for (auto it = gTables.begin(); it != gTables.end(); ++it) {
        std::vector<const QV_RESOURCE*>& tables = it->second;
        for (auto t = tables.begin(); t != tables.end(); ++t) {
            if (*t != anchor) continue;
            tables.erase(t);
            // Without its entry, a module with no tables left reports missing data rather than a
            // missing type. Both erasures invalidate iterators, hence the immediate return.
            if (tables.empty()) gTables.erase(it);
            return;
        }
    }
}

QVAPI HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    // The handle is the table entry itself, which LoadResource and SizeofResource cast back.
    return reinterpret_cast<HRSRC>(const_cast<QV_RESOURCE*>(Lookup(module, type, name)));
}

QVAPI HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD)
{
    return FindResourceW(module, name, type);
}

QVAPI HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr) return nullptr;
    // Nothing is allocated: the handle is the address of the data in the module, so LockResource
    // returns it as is and FreeResource has nothing to release.
    return const_cast<BYTE*>(reinterpret_cast<const QV_RESOURCE*>(resource)->data);
}

QVAPI LPVOID LockResource(HGLOBAL data) { return data; }
QVAPI BOOL FreeResource(HGLOBAL) { return FALSE; }

QVAPI DWORD SizeofResource(HMODULE, HRSRC resource)
{
    return resource != nullptr ? reinterpret_cast<const QV_RESOURCE*>(resource)->size : 0;
}

QVAPI int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax)
{
    if (buffer == nullptr) return 0;
    // String 100 is in block (100 >> 4) + 1 = 7, at index 100 & 15 = 4, so four strings are
    // skipped to reach it.
    const QV_RESOURCE* block = Lookup(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1));
    const BYTE* p = block != nullptr ? block->data : nullptr;
    const BYTE* end = block != nullptr ? block->data + block->size : nullptr;
    // Each block holds 16 counted strings; skip to the wanted one.
    for (UINT i = 0; p != nullptr && i < (id & 15); ++i) {
        // A null p marks a block that ended too early. Otherwise step over the length word and its
        // two-byte characters.
        if (p + 2 > end) p = nullptr;
        else p += 2 + 2 * Word(p);
    }
    // A missing block, a truncated one and an empty string all give 0 and, where there is room, an
    // empty buffer.
    if (p == nullptr || p + 2 > end || Word(p) == 0 || p + 2 + 2 * Word(p) > end) {
        if (bufferMax > 0) buffer[0] = 0;
        return 0;
    }
    const int length = Word(p);
    const WCHAR* text = reinterpret_cast<const WCHAR*>(p + 2);
    if (bufferMax == 0) {
        // The caller gets a pointer to the string inside the resource.
        *reinterpret_cast<const WCHAR**>(buffer) = text;
        // The counted string has no terminator, so the caller must rely on this length.
        return length;
    }
    // One place is kept for the terminator: nine characters into a buffer of five copy four and
    // return 4.
    const int copied = std::min(length, bufferMax - 1);
    std::memcpy(buffer, text, copied * sizeof(WCHAR));
    buffer[copied] = 0;
    return copied;
}

QVAPI HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

// The system's pointers (the arrow, the hourglass, ...) are told apart by their handles.
QVAPI HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    const bool stock = instance == nullptr && IS_INTRESOURCE(name) && reinterpret_cast<ULONG_PTR>(name) >= 32512;
    // Any name that is not a stock number gets the arrow, 32512.
    return reinterpret_cast<HCURSOR>(StockIcon(stock ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) : 32512));
}

namespace {
std::atomic<HCURSOR> gCursor{nullptr};
}  // namespace

QVAPI HCURSOR SetCursor(HCURSOR cursor)
{
    const HCURSOR previous = gCursor.exchange(cursor);
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    // The display is told only when the wait pointer comes or goes, not on a change between two
    // other cursors. This relies on StockIcon giving the same handle for the same number each
    // time.
    if ((previous == wait) != (cursor == wait)) qvui::DisplayBusyPointer(cursor == wait);
    return previous;
}

QVAPI HCURSOR GetCursor(void)
{
    HCURSOR cursor = gCursor.load();
    return cursor != nullptr ? cursor : LoadCursorW(nullptr, IDC_ARROW);
}

QVAPI HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name)
{
    return static_cast<HBITMAP>(LoadImageW(instance, name, IMAGE_BITMAP, 0, 0, 0));
}

QVAPI HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags)
{
    if (type == IMAGE_BITMAP) {
        const QV_RESOURCE* r = Lookup(instance, RT_BITMAP, name);
        if (r == nullptr) return nullptr;
        return DecodeDib(r->data, r->size, false);
    }
    if (type != IMAGE_ICON && type != IMAGE_CURSOR) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Must come before the lookup, where a null instance would mean the executable's own
    // resources.
    if (instance == nullptr && IS_INTRESOURCE(name) && reinterpret_cast<ULONG_PTR>(name) >= 32512)
        return StockIcon(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
    const QV_RESOURCE* group = Lookup(instance, RT_GROUP_ICON, name);
    if (group == nullptr || group->size < 6) return nullptr;
    const int count = Word(group->data + 4);
    const int want = cx > 0 ? cx : 32;
    int best = -1, bestScore = 1 << 30;
    // Entries of 14 bytes follow a 6-byte header. The size bounds the loop as well as the count,
    // so 34 bytes yield at most two entries whatever the count says.
    for (int i = 0; i < count && 6 + 14 * (i + 1) <= static_cast<int>(group->size); ++i) {
        const BYTE* e = group->data + 6 + 14 * i;
        // The width is a single byte, in which 0 stands for 256.
        int width = e[0] == 0 ? 256 : e[0];
        // For a wanted 32, a 32-pixel image scores -32 at 32 bits and -8 at 8 bits, while a
        // 48-pixel one at 32 bits scores 16 * 64 - 32 = 992. The lowest score wins, and a tie
        // keeps the earlier entry.
        int score = std::abs(width - want) * 64 - Word(e + 6);  // closest size, then most colours
        if (score < bestScore) bestScore = score, best = i;
    }
    (void)cy;
    if (best < 0) return nullptr;
    // The last word of the group entry is the number of the icon resource that holds the image.
    const QV_RESOURCE* image = Lookup(instance, RT_ICON, MAKEINTRESOURCEW(Word(group->data + 6 + 14 * best + 12)));
    if (image == nullptr) return nullptr;
    if (!(flags & LR_SHARED)) return DecodeDib(image->data, image->size, true);
    // A shared icon is made once per resource and lives as long as the process.
    static std::mutex lock;
    static auto* shared = new std::map<const QV_RESOURCE*, HANDLE>;
    // Held while decoding, so two threads asking for the same icon get one handle. A failed decode
    // leaves the entry null and the next call tries again.
    std::lock_guard<std::mutex> hold(lock);
    HANDLE& icon = (*shared)[image];
    if (icon == nullptr) {
        icon = DecodeDib(image->data, image->size, true);
        if (icon != nullptr) static_cast<Image*>(icon)->shared = true;
    }
    return icon;
}

QVAPI BOOL DestroyIcon(HICON icon) { return ReleaseImage(icon); }
