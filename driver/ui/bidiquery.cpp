// The two questions asked through the spooler's bidirectional object: which schema names the
// printer knows, and the value of one of them.
#include <algorithm>
#include <cstring>
#include <functional>

#include "bidispl.h"
#include "printerevent.h"

namespace ui {

namespace {

// COM for this thread, the spooler's bidi object bound to the printer and a request; `ask`
// runs only when all of them could be had, and its answer is the query's.
DWORD WithBidiRequest(LPCWSTR printerName, const std::function<DWORD(IBidiSpl*, IBidiRequest*)>& ask)
{
    HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DWORD answer = 0;
    if (initialised == S_OK) {
        IBidiSpl* spooler = nullptr;
        IBidiRequest* request = nullptr;
        bool bound = false;
        if (SUCCEEDED(CoCreateInstance(CLSID_BidiSpl, nullptr, CLSCTX_INPROC_SERVER, IID_IBidiSpl,
                                       reinterpret_cast<void**>(&spooler))) &&
            SUCCEEDED(spooler->BindDevice(printerName, BIDI_ACCESS_ADMINISTRATOR))) {
            bound = true;
            if (SUCCEEDED(CoCreateInstance(CLSID_BidiRequest, nullptr, CLSCTX_INPROC_SERVER, IID_IBidiRequest,
                                           reinterpret_cast<void**>(&request))))
                answer = ask(spooler, request);
        }
        if (bound) spooler->UnbindDevice();
        if (request != nullptr) request->Release();
        if (spooler != nullptr) spooler->Release();
    }
    if (SUCCEEDED(initialised)) CoUninitialize();
    return answer;
}

// One output of a request; the strings it hands out are freed with it.
struct BidiOutput {
    LPWSTR schema = nullptr;
    DWORD type = BIDI_NULL;
    BYTE* data = nullptr;
    ULONG size = 0;
    ~BidiOutput()
    {
        CoTaskMemFree(schema);
        CoTaskMemFree(data);
    }
    bool Read(IBidiRequest* request, DWORD index)
    {
        if (FAILED(request->GetOutputData(index, &schema, &type, &data, &size))) return false;
        if (data == nullptr) size = 0;
        return true;
    }
};

// At most `chars - 1` characters of a text that may lack its terminator, then the terminator.
void CopyBidiText(WCHAR* out, size_t chars, const BYTE* data, ULONG size)
{
    size_t count = std::min<size_t>(size / sizeof(WCHAR), chars - 1);
    if (count > 0) std::memcpy(out, data, count * sizeof(WCHAR));
    out[count] = 0;
}

}  // namespace

DWORD EnumBidiSchema(LPCWSTR printerName, BidiValueRecord* records, DWORD capacity)
{
    if (records == nullptr) capacity = 0;
    return WithBidiRequest(printerName, [&](IBidiSpl* spooler, IBidiRequest* request) -> DWORD {
        if (FAILED(request->SetSchema(u""))) return 0;
        spooler->SendRecv(BIDI_ACTION_ENUM_SCHEMA, request);
        DWORD count = 0;
        if (FAILED(request->GetEnumCount(&count))) return 0;
        // Never more names than records: the printer may know more than it did when asked for
        // the count.
        if (records != nullptr) count = std::min(count, capacity);
        for (DWORD i = 0; i < count && i < capacity; ++i) {
            BidiOutput output;
            if (!output.Read(request, i)) return i;
            CopyBidiText(records[i].name, kBidiNameChars, output.data, output.size);
        }
        return count;
    });
}

DWORD GetBidiValue(LPCWSTR printerName, BidiValueRecord* record)
{
    if (record == nullptr) return 0;
    return WithBidiRequest(printerName, [&](IBidiSpl* spooler, IBidiRequest* request) -> DWORD {
        if (FAILED(request->SetSchema(record->name))) return 0;
        spooler->SendRecv(BIDI_ACTION_GET, request);
        DWORD count = 0;
        if (FAILED(request->GetEnumCount(&count)) || count == 0) return 0;
        BidiOutput output;
        if (!output.Read(request, 0)) return 0;
        record->type = output.type;
        switch (output.type) {
            case BIDI_INT:
            case BIDI_FLOAT:
            case BIDI_BOOL: {
                // A short answer fills only its own bytes of the number.
                DWORD value = 0;
                if (output.size > 0) std::memcpy(&value, output.data, std::min<ULONG>(output.size, sizeof(value)));
                std::memcpy(record->value, &value, sizeof(value));
                return 1;
            }
            case BIDI_STRING:
            case BIDI_TEXT:
                CopyBidiText(reinterpret_cast<WCHAR*>(record->value), kBidiTextChars + 1, output.data, output.size);
                return 1;
            case BIDI_ENUM:
            case BIDI_BLOB:
                if (output.size > 0)
                    std::memcpy(record->value, output.data, std::min<ULONG>(output.size, kBidiValueBytes));
                return 0;
            default:
                return 0;
        }
    });
}

}  // namespace ui
