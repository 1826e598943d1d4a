// Bidirectional communication with a printer through the spooler: a request names a schema,
// the spooler object sends it for the printer it is bound to and fills the request's results.
// Written for this project.
#pragma once

#include "objbase.h"

inline constexpr CLSID CLSID_BidiSpl = QV_COM_GUID(0x10);
inline constexpr CLSID CLSID_BidiRequest = QV_COM_GUID(0x11);
inline constexpr IID IID_IBidiSpl = QV_COM_GUID(0x12);
inline constexpr IID IID_IBidiRequest = QV_COM_GUID(0x13);

#define BIDI_ACCESS_ADMINISTRATOR 0x1
#define BIDI_ACCESS_USER 0x2

typedef enum {
    BIDI_NULL = 0,
    BIDI_INT = 1,
    BIDI_FLOAT = 2,
    BIDI_BOOL = 3,
    BIDI_STRING = 4,
    BIDI_TEXT = 5,
    BIDI_ENUM = 6,
    BIDI_BLOB = 7
} BIDI_TYPE;

#define BIDI_ACTION_ENUM_SCHEMA u"EnumSchema"
#define BIDI_ACTION_GET u"Get"
#define BIDI_ACTION_SET u"Set"
#define BIDI_ACTION_GET_ALL u"GetAll"

struct IBidiRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSchema(LPCWSTR schema) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputData(DWORD type, const BYTE* data, UINT size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResult(HRESULT* result) = 0;
    // schema and data are task memory (CoTaskMemFree) owned by the caller.
    virtual HRESULT STDMETHODCALLTYPE GetOutputData(DWORD index, LPWSTR* schema, DWORD* type, BYTE** data,
                                                    ULONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEnumCount(DWORD* total) = 0;

protected:
    ~IBidiRequest() = default;
};

struct IBidiSpl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BindDevice(LPCWSTR deviceName, DWORD access) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnbindDevice() = 0;
    virtual HRESULT STDMETHODCALLTYPE SendRecv(LPCWSTR action, IBidiRequest* request) = 0;

protected:
    ~IBidiSpl() = default;
};
