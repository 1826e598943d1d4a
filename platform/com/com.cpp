// Apartments per thread, creation of the platform's in-process classes, task memory and BSTRs.
#include "com.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bidispl.h"
#include "msxml2.h"
#include "oleauto.h"
#include "qvplat/boundary.h"
#include "qvplat/com.h"

namespace qvcom {

namespace {

struct Apartment {
    DWORD model = 0;
    ULONG initialised = 0;
};
thread_local Apartment tApartment;
// Threads in the multithreaded apartment, plus the holds of the spooler's threads.
std::atomic<int> gMultithreaded{0};

struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*create)(REFIID, void**);
};
const ClassEntry kClasses[] = {
    {&CLSID_DOMDocument30, CreateDomDocument},
    {&CLSID_BidiSpl, CreateBidiSpl},
    {&CLSID_BidiRequest, CreateBidiRequest},
};

}  // namespace

}  // namespace qvcom

void qvplat::HoldMultithreadedApartment()
{
    ++qvcom::gMultithreaded;
}
void qvplat::ReleaseMultithreadedApartment()
{
    --qvcom::gMultithreaded;
}

using namespace qvcom;

QVAPI HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit)
{
    if (reserved != nullptr || (coInit & ~DWORD{COINIT_APARTMENTTHREADED | 0xC}) != 0) return E_INVALIDARG;
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    Apartment& apartment = tApartment;
    if (apartment.initialised > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.initialised;
        return S_FALSE;
    }
    apartment.model = model;
    apartment.initialised = 1;
    if (model == COINIT_MULTITHREADED) ++gMultithreaded;
    return S_OK;
}

QVAPI void CoUninitialize(void)
{
    Apartment& apartment = tApartment;
    if (apartment.initialised == 0) return;
    if (--apartment.initialised == 0 && apartment.model == COINIT_MULTITHREADED) --gMultithreaded;
}

QVAPI HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object)
try {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (tApartment.initialised == 0 && gMultithreaded.load() <= 0) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    for (const ClassEntry& entry : kClasses)
        if (*entry.clsid == clsid) return entry.create(riid, object);
    return REGDB_E_CLASSNOTREG;
} catch (...) {
    return HRESULT_FROM_WIN32(qvplat::ErrorFromException());
}

QVAPI LPVOID CoTaskMemAlloc(SIZE_T bytes)
{
    return std::malloc(bytes == 0 ? 1 : bytes);
}
QVAPI void CoTaskMemFree(LPVOID memory)
{
    std::free(memory);
}

// A BSTR points behind its length in bytes (4 bytes) and ends with a NUL that the length omits.
QVAPI BSTR SysAllocStringLen(LPCWSTR text, UINT length)
{
    if (length > 0x3FFFFFF0u) return nullptr;
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + (size_t{length} + 1) * sizeof(WCHAR)));
    if (block == nullptr) return nullptr;
    DWORD bytes = length * sizeof(WCHAR);
    std::memcpy(block, &bytes, sizeof(bytes));
    auto* chars = reinterpret_cast<WCHAR*>(block + sizeof(DWORD));
    if (text != nullptr)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

QVAPI BSTR SysAllocString(LPCWSTR text)
{
    if (text == nullptr) return nullptr;
    UINT length = 0;
    while (text[length] != 0)
        ++length;
    return SysAllocStringLen(text, length);
}

QVAPI void SysFreeString(BSTR text)
{
    if (text != nullptr) std::free(reinterpret_cast<BYTE*>(text) - sizeof(DWORD));
}

QVAPI UINT SysStringLen(BSTR text)
{
    if (text == nullptr) return 0;
    DWORD bytes;
    std::memcpy(&bytes, reinterpret_cast<BYTE*>(text) - sizeof(DWORD), sizeof(bytes));
    return bytes / sizeof(WCHAR);
}
