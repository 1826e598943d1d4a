// The component object model as far as this system uses it: IUnknown, apartments per thread,
// creation of the in-process classes the platform registers, and task memory. Written for this
// project; class and interface identifiers are this platform's own.
#pragma once

#include "windef.h"
#include "winerror.h"

typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// Identifiers in this platform's own range.
#define QV_COM_GUID(n)                                     \
    {                                                      \
        0x51560000u + (n), 0x4356, 0x4F4D,                 \
        {                                                  \
            0x80, 0x00, 0x51, 0x56, 0x43, 0x4F, 0x4D, 0x00 \
        }                                                  \
    }

inline constexpr IID IID_IUnknown = QV_COM_GUID(1);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// CoInitializeEx models.
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

// CoCreateInstance contexts; only in-process servers exist here.
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

// S_OK for a thread's first initialisation, S_FALSE for a repeated one in the same model,
// RPC_E_CHANGED_MODE (not counted) for another model. Each successful call needs CoUninitialize.
QVAPI HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
QVAPI void CoUninitialize(void);
// CO_E_NOTINITIALIZED on a thread outside every apartment while no thread of the process is in
// the multithreaded one (a thread that is in none uses that one implicitly).
QVAPI HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);
QVAPI LPVOID CoTaskMemAlloc(SIZE_T bytes);
QVAPI void CoTaskMemFree(LPVOID memory);
