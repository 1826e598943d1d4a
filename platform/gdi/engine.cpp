// The graphics engine's objects: devices, palettes and bitmap surfaces (24 bits per pixel, top-down
// or bottom-up), surface association with hook flags, banding marks, erasing and surface access;
// with a record of the calls and injected failures for tests.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine_internal.h"
#include "qvgdi.h"
#include "qvparts.h"
#include "qvplat/boundary.h"
#include "windows.h"

namespace {

// Page-sized mappings given back by deleted bitmaps, kept for the next one of the same size that
// need not start zeroed: a printer driver makes its surface afresh for every document, and fresh
// memory costs a fault per page touched again. One is kept: a document draws on one surface.
class KeptMappings {
public:
    static KeptMappings& Of()
    {
        static KeptMappings* kept = new KeptMappings;  // outlives every bitmap, even at exit
        return *kept;
    }
    void* Take(size_t length)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (mapped_ == nullptr || length_ != length) return nullptr;
        void* taken = mapped_;
        mapped_ = nullptr;
        return taken;
    }
    void Give(void* mapped, size_t length)
    {
        void* dropped = mapped;
        size_t droppedLength = length;
        {
            std::lock_guard<std::mutex> hold(lock_);
            std::swap(dropped, mapped_);
            std::swap(droppedLength, length_);
        }
        if (dropped != nullptr) munmap(dropped, droppedLength);
    }

private:
    std::mutex lock_;
    void* mapped_ = nullptr;
    size_t length_ = 0;
};

// A bitmap's own pixels. A page-sized surface (a printer's is tens of megabytes) is mapped on its
// own with huge pages advised: fresh memory costs a fault per page touched, and with 4 KB pages
// those faults took longer than drawing the page.
class Bits {
public:
    Bits() = default;
    Bits(const Bits&) = delete;
    Bits& operator=(const Bits&) = delete;
    ~Bits()
    {
        if (mapped_ != nullptr) KeptMappings::Of().Give(mapped_, mappedSize_);
    }
    // Storage of `size` bytes, zero-filled when `zeroed` (otherwise it may hold what an earlier
    // bitmap left), or nullptr.
    BYTE* Allocate(size_t size, bool zeroed)
    {
        constexpr size_t kHugePage = size_t{2} << 20;
        if (size < 2 * kHugePage) {
            try {
                small_.assign(size, 0);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            return small_.data();
        }
        // Aligned to a huge page, so that the whole run can be backed by them.
        const size_t length = size + kHugePage;
        void* mapped = zeroed ? nullptr : KeptMappings::Of().Take(length);
        const bool fresh = mapped == nullptr;
        if (fresh) mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        mapped_ = mapped;
        mappedSize_ = length;
        const uintptr_t start = (reinterpret_cast<uintptr_t>(mapped) + kHugePage - 1) & ~(kHugePage - 1);
        BYTE* data = reinterpret_cast<BYTE*>(start);
        if (fresh) madvise(data, size, MADV_HUGEPAGE);  // advice only: without huge pages the memory is the same
        return data;
    }

private:
    std::vector<BYTE> small_;
    void* mapped_ = nullptr;
    size_t mappedSize_ = 0;
};

struct Surface {
    SURFOBJ object = {};
    Bits bits;
    FLONG hooks = 0;
    bool banding = false;
    FLONG flags = 0;
    int locks = 0;
};

struct Engine {
    std::mutex lock;
    std::map<ULONG_PTR, std::unique_ptr<Surface>> surfaces;
    std::map<ULONG_PTR, ULONG> palettes;
    std::map<ULONG_PTR, DHPDEV> devices;
    ULONG_PTR next = 0x6D000;
    ULONG uniq = 1;
    bool recording = false;
    std::vector<QvGdiCall> calls;
    std::multiset<std::string> failures;

    ULONG_PTR NewHandle()
    {
        ULONG_PTR value = next;
        next += 0x10;
        return value;
    }
    Surface* Find(HSURF handle)
    {
        auto it = surfaces.find(reinterpret_cast<ULONG_PTR>(handle));
        return it == surfaces.end() ? nullptr : it->second.get();
    }
    // Records the call and tells whether an injected failure is due.
    bool Enter(const char* function, const std::string& detail)
    {
        if (recording) calls.push_back({function, detail});
        auto it = failures.find(function);
        if (it == failures.end()) return false;
        failures.erase(it);
        return true;
    }
};

Engine& TheEngine()
{
    static Engine* engine = new Engine;
    return *engine;
}

}  // namespace

namespace qvgdi {

bool EnterCall(const char* function, const std::string& detail)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    return engine.Enter(function, detail);
}

std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

}  // namespace qvgdi

namespace {

using qvgdi::Format;

ULONG BytesPerPixel(ULONG format)
{
    switch (format) {
    case BMF_8BPP: return 1;
    case BMF_16BPP: return 2;
    case BMF_24BPP: return 3;
    case BMF_32BPP: return 4;
    default: return 0;
    }
}

}  // namespace

namespace qvgdi {

// One thread's stores do not keep up with the memory: a page-sized fill (a printer's surface is
// tens of megabytes, erased at every page) goes to a few threads, each filling rows of its own.
// Beyond four the memory, not the threads, sets the pace. The rows go in a few parts per thread,
// taken in turn, so that a thread the system holds back (the machine is shared) holds up the fill
// by a small part only.
void FillInParts(LONG top, LONG bottom, size_t rowBytes, const std::function<void(LONG, LONG)>& fill)
{
    constexpr size_t kThreadBytes = size_t{4} << 20;
    constexpr size_t kMostThreads = 4;
    constexpr size_t kPartsPerThread = 4;
    const size_t rows = static_cast<size_t>(bottom - top);
    const size_t threads = std::min({static_cast<size_t>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)), kMostThreads,
                                     rows * rowBytes / kThreadBytes});
    const size_t parts = std::min(threads * kPartsPerThread, rows);
    if (threads <= 1 || parts <= 1) {
        fill(top, bottom);
        return;
    }
    QvRunParts(parts, threads, [&](size_t k) {
        fill(top + static_cast<LONG>(rows * k / parts), top + static_cast<LONG>(rows * (k + 1) / parts));
    });
}

}  // namespace qvgdi

QVCPP HDEV QvGdiCreateDevice()
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    ULONG_PTR value = engine.NewHandle();
    engine.devices[value] = nullptr;
    return reinterpret_cast<HDEV>(value);
}

QVCPP void QvGdiBindDevice(HDEV device, DHPDEV context)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    auto it = engine.devices.find(reinterpret_cast<ULONG_PTR>(device));
    if (it == engine.devices.end()) return;
    it->second = context;
    for (auto& [handle, surface] : engine.surfaces)
        if (surface->object.hdev == device) surface->object.dhpdev = context;
}

QVCPP void QvGdiDeleteDevice(HDEV device)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.devices.erase(reinterpret_cast<ULONG_PTR>(device));
}

QVCPP void QvGdiSetRecording(bool on)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.recording = on;
}

QVCPP std::vector<QvGdiCall> QvGdiCalls()
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    return engine.calls;
}

QVCPP void QvGdiClearCalls()
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.calls.clear();
}

QVCPP void QvGdiFailNext(const std::string& function)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.failures.insert(function);
}

QVCPP void QvGdiClearFailures()
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.failures.clear();
}

QVCPP bool QvGdiGetSurfaceInfo(HSURF handle, QvGdiSurfaceInfo* info)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    Surface* surface = engine.Find(handle);
    if (surface == nullptr || info == nullptr) return false;
    *info = {surface->object.hdev, surface->hooks,          surface->banding,
             surface->object.sizlBitmap, surface->object.lDelta, surface->object.iBitmapFormat,
             surface->flags};
    if (!(surface->flags & BMF_TOPDOWN)) info->lineBytes = -info->lineBytes;
    return true;
}

QVCPP ULONG QvGdiPaletteMode(HPALETTE palette)
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    auto it = engine.palettes.find(reinterpret_cast<ULONG_PTR>(palette));
    return it == engine.palettes.end() ? 0 : it->second;
}

QVCPP int QvGdiLiveObjects()
{
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    return static_cast<int>(engine.surfaces.size() + engine.palettes.size());
}

QVAPI HPALETTE EngCreatePalette(ULONG mode, ULONG colors, ULONG* table, FLONG red, FLONG green, FLONG blue)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.Enter("EngCreatePalette", Format("mode=%#x colors=%u", mode, colors))) return nullptr;
    (void)red, (void)green, (void)blue;
    if (mode != PAL_INDEXED && mode != PAL_BITFIELDS && mode != PAL_RGB && mode != PAL_BGR) return nullptr;
    if (mode == PAL_INDEXED && (colors == 0 || table == nullptr)) return nullptr;
    ULONG_PTR value = engine.NewHandle();
    engine.palettes[value] = mode;
    return reinterpret_cast<HPALETTE>(value);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI BOOL EngDeletePalette(HPALETTE palette)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.Enter("EngDeletePalette", "")) return FALSE;
    return engine.palettes.erase(reinterpret_cast<ULONG_PTR>(palette)) != 0;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI HBITMAP EngCreateBitmap(SIZEL size, LONG lineBytes, ULONG format, FLONG flags, PVOID bits)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.Enter("EngCreateBitmap", Format("%dx%d line=%d format=%u flags=%#x", size.cx, size.cy, lineBytes,
                                               format, flags)))
        return nullptr;
    ULONG pixel = BytesPerPixel(format);
    if ((pixel == 0 && format != BMF_1BPP) || size.cx <= 0 || size.cy <= 0) return nullptr;
    // Masks are 1 bit per pixel, most significant bit first.
    LONGLONG minimum = format == BMF_1BPP ? (static_cast<LONGLONG>(size.cx) + 7) / 8 : static_cast<LONGLONG>(size.cx) * pixel;
    LONG stride = lineBytes != 0 ? lineBytes : static_cast<LONG>((minimum + 3) & ~3LL);
    if (stride < minimum) return nullptr;
    auto surface = std::make_unique<Surface>();
    size_t total = static_cast<size_t>(stride) * static_cast<size_t>(size.cy);
    BYTE* storage = static_cast<BYTE*>(bits);
    if (storage == nullptr) {
        storage = surface->bits.Allocate(total, (flags & BMF_NOZEROINIT) == 0);
        if (storage == nullptr) return nullptr;
    }
    ULONG_PTR value = engine.NewHandle();
    SURFOBJ& object = surface->object;
    object.hsurf = reinterpret_cast<HSURF>(value);
    object.sizlBitmap = size;
    object.cjBits = static_cast<ULONG>(total);
    object.pvBits = storage;
    object.iType = STYPE_BITMAP;
    object.iBitmapFormat = format;
    object.fjBitmap = static_cast<USHORT>(flags & BMF_TOPDOWN);
    object.iUniq = engine.uniq++;
    if (flags & BMF_TOPDOWN) {
        object.pvScan0 = storage;
        object.lDelta = stride;
    } else {
        object.pvScan0 = storage + total - stride;
        object.lDelta = -stride;
    }
    surface->flags = flags;
    engine.surfaces[value] = std::move(surface);
    return reinterpret_cast<HBITMAP>(value);
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI BOOL EngDeleteSurface(HSURF handle)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.Enter("EngDeleteSurface", "")) return FALSE;
    return engine.surfaces.erase(reinterpret_cast<ULONG_PTR>(handle)) != 0;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL EngAssociateSurface(HSURF handle, HDEV device, FLONG hooks)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.Enter("EngAssociateSurface", Format("hooks=%#x", hooks))) return FALSE;
    Surface* surface = engine.Find(handle);
    auto it = engine.devices.find(reinterpret_cast<ULONG_PTR>(device));
    if (surface == nullptr || it == engine.devices.end()) return FALSE;
    surface->object.hdev = device;
    surface->object.dhpdev = it->second;
    surface->hooks = hooks;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI BOOL EngMarkBandingSurface(HSURF handle)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.Enter("EngMarkBandingSurface", "")) return FALSE;
    Surface* surface = engine.Find(handle);
    if (surface == nullptr) return FALSE;
    surface->banding = true;
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}

QVAPI SURFOBJ* EngLockSurface(HSURF handle)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.Enter("EngLockSurface", "")) return nullptr;
    Surface* surface = engine.Find(handle);
    if (surface == nullptr) return nullptr;
    ++surface->locks;
    return &surface->object;
} catch (...) {
    return qvplat::Failed(nullptr);
}

QVAPI VOID EngUnlockSurface(SURFOBJ* object)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    engine.Enter("EngUnlockSurface", "");
    if (object == nullptr) return;
    Surface* surface = engine.Find(object->hsurf);
    if (surface != nullptr && &surface->object == object && surface->locks > 0) --surface->locks;
} catch (...) {
    SetLastError(qvplat::ErrorFromException());
}

QVAPI BOOL EngEraseSurface(SURFOBJ* object, RECTL* rect, ULONG color)
try {
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    std::string detail = rect == nullptr ? std::string("no rectangle")
                                         : Format("%d,%d,%d,%d color=%#x", rect->left, rect->top, rect->right,
                                                  rect->bottom, color);
    if (engine.Enter("EngEraseSurface", detail)) return FALSE;
    if (object == nullptr || rect == nullptr) return FALSE;
    Surface* surface = engine.Find(object->hsurf);
    if (surface == nullptr || &surface->object != object) return FALSE;
    ULONG pixel = BytesPerPixel(object->iBitmapFormat);
    LONG left = std::max<LONG>(rect->left, 0), top = std::max<LONG>(rect->top, 0);
    LONG right = std::min<LONG>(rect->right, object->sizlBitmap.cx);
    LONG bottom = std::min<LONG>(rect->bottom, object->sizlBitmap.cy);
    if (left >= right || top >= bottom) return TRUE;
    BYTE value[4];
    std::memcpy(value, &color, sizeof(value));
    BYTE* scan0 = static_cast<BYTE*>(object->pvScan0);
    const size_t rowBytes = static_cast<size_t>(right - left) * pixel;
    const bool uniform = value[0] == value[1] && value[1] == value[2] && (pixel < 4 || value[2] == value[3]);
    // Whole lines of a top-down surface lie end to end: such rows are filled as one run.
    const bool runs = uniform && object->lDelta > 0 && static_cast<size_t>(object->lDelta) == rowBytes;
    qvgdi::FillInParts(top, bottom, rowBytes, [&](LONG first, LONG end) {
        BYTE* from = scan0 + static_cast<LONGLONG>(first) * object->lDelta + static_cast<size_t>(left) * pixel;
        if (runs) {
            std::memset(from, value[0], static_cast<size_t>(end - first) * rowBytes);
            return;
        }
        for (LONG y = first; y < end; ++y) {
            BYTE* row = scan0 + static_cast<LONGLONG>(y) * object->lDelta + static_cast<size_t>(left) * pixel;
            if (uniform) {
                std::memset(row, value[0], rowBytes);
            } else {
                for (LONG x = left; x < right; ++x, row += pixel)
                    std::memcpy(row, value, pixel);
            }
        }
    });
    return TRUE;
} catch (...) {
    return qvplat::Failed(FALSE);
}
