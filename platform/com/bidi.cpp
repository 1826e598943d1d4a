// The spooler's bidirectional objects. No port monitor of this system answers bidirectional
// requests, so the printer's side is a script in the system root (".qv/bidi", written by the
// tests' bidi fixture): one answer a line, UTF-8,
//     <printer> TAB <schema> TAB <BIDI_TYPE number> TAB <data as hex bytes>
// A printer without a line answers nothing (ERROR_NOT_SUPPORTED), as a port that offers no
// bidirectional communication does.
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bidispl.h"
#include "com.h"
#include "qvplat/spoolercalls.h"
#include "qvplat/sysroot.h"
#include "qvwstr.h"
#include "winspool.h"
#include "qvutf16.h"

namespace qvcom {

namespace {

struct BidiAnswer {
    std::u16string schema;
    DWORD type = BIDI_NULL;
    std::vector<BYTE> data;
};

bool HexBytes(const std::string& text, std::vector<BYTE>& out)
{
    if (text.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
}

// The printer's scripted answers; a line that does not read is skipped.
std::vector<BidiAnswer> ScriptedAnswers(const std::u16string& printer)
{
    std::vector<BidiAnswer> answers;
    std::ifstream in(qvplat::SysRootFile(".qv/bidi"), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        if (fields.size() != 4 || !qv::EqualsNoCase(qv::Utf16FromUtf8(fields[0]), printer)) continue;
        BidiAnswer answer;
        answer.schema = qv::Utf16FromUtf8(fields[1]);
        char* end = nullptr;
        answer.type = static_cast<DWORD>(std::strtoul(fields[2].c_str(), &end, 10));
        if (fields[2].empty() || *end != 0 || !HexBytes(fields[3], answer.data)) continue;
        answers.push_back(std::move(answer));
    }
    return answers;
}

class BidiRequest : public Object<IBidiRequest> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return Answer(riid, object, {IID_IBidiRequest});
    }
    HRESULT STDMETHODCALLTYPE SetSchema(LPCWSTR schema) override
    try {
        if (schema == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        schema_ = schema;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE SetInputData(DWORD type, const BYTE* data, UINT size) override
    try {
        if (type > BIDI_BLOB || (data == nullptr && size != 0)) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(lock_);
        input_.assign(data, data + size);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetResult(HRESULT* result) override
    {
        if (result == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *result = result_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputData(DWORD index, LPWSTR* schema, DWORD* type, BYTE** data, ULONG* size) override
    {
        if (schema == nullptr || type == nullptr || data == nullptr || size == nullptr) return E_POINTER;
        *schema = nullptr;
        *data = nullptr;
        std::lock_guard<std::mutex> guard(lock_);
        if (index >= outputs_.size()) return E_INVALIDARG;
        const BidiAnswer& output = outputs_[index];
        auto* schemaCopy = static_cast<LPWSTR>(CoTaskMemAlloc((schema_.size() + 1) * sizeof(WCHAR)));
        auto* dataCopy = static_cast<BYTE*>(CoTaskMemAlloc(output.data.size()));
        if (schemaCopy == nullptr || dataCopy == nullptr) {
            CoTaskMemFree(schemaCopy);
            CoTaskMemFree(dataCopy);
            return E_OUTOFMEMORY;
        }
        std::memcpy(schemaCopy, schema_.c_str(), (schema_.size() + 1) * sizeof(WCHAR));
        if (!output.data.empty()) std::memcpy(dataCopy, output.data.data(), output.data.size());
        *schema = schemaCopy;
        *data = dataCopy;
        *type = output.type;
        *size = static_cast<ULONG>(output.data.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEnumCount(DWORD* total) override
    {
        if (total == nullptr) return E_POINTER;
        std::lock_guard<std::mutex> guard(lock_);
        *total = static_cast<DWORD>(outputs_.size());
        return S_OK;
    }

    std::u16string Schema()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return schema_;
    }
    void Complete(HRESULT result, std::vector<BidiAnswer> outputs)
    {
        std::lock_guard<std::mutex> guard(lock_);
        result_ = result;
        outputs_ = std::move(outputs);
    }

private:
    std::mutex lock_;
    std::u16string schema_;
    std::vector<BYTE> input_;
    HRESULT result_ = S_OK;
    std::vector<BidiAnswer> outputs_;
};

class BidiSpl : public Object<IBidiSpl> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return Answer(riid, object, {IID_IBidiSpl});
    }
    // Binding opens the printer with the rights the access asks for.
    HRESULT STDMETHODCALLTYPE BindDevice(LPCWSTR deviceName, DWORD access) override
    try {
        if (deviceName == nullptr) return E_POINTER;
        if (access != BIDI_ACCESS_ADMINISTRATOR && access != BIDI_ACCESS_USER) return E_INVALIDARG;
        std::u16string name = deviceName;
        const ACCESS_MASK rights = access == BIDI_ACCESS_ADMINISTRATOR ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE;
        PRINTER_DEFAULTSW defaults = {nullptr, nullptr, rights};
        HANDLE printer = nullptr;
        if (!OpenPrinterW(name.data(), &printer, &defaults)) return HRESULT_FROM_WIN32(GetLastError());
        ClosePrinter(printer);
        std::lock_guard<std::mutex> guard(lock_);
        device_ = name;
        bound_ = true;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE UnbindDevice() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!bound_) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
        bound_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SendRecv(LPCWSTR action, IBidiRequest* request) override
    try {
        if (action == nullptr || request == nullptr) return E_POINTER;
        auto* ours = dynamic_cast<BidiRequest*>(request);
        if (ours == nullptr) return E_INVALIDARG;
        std::u16string device;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!bound_) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
            device = device_;
        }
        std::u16string verb = action;
        const bool enumerate = verb == BIDI_ACTION_ENUM_SCHEMA;
        if (!enumerate && verb != BIDI_ACTION_GET) return E_INVALIDARG;

        qvspool::RecordSpoolerCall(u"BidiSendRecv", device + u" " + verb + u" " + ours->Schema());
        std::vector<BidiAnswer> answers = ScriptedAnswers(device);
        if (answers.empty()) {
            ours->Complete(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), {});
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        }
        std::vector<BidiAnswer> outputs;
        if (enumerate) {
            // Each schema the printer knows, as a string with its terminator.
            for (const BidiAnswer& answer : answers) {
                BidiAnswer name;
                name.schema = answer.schema;
                name.type = BIDI_STRING;
                const BYTE* bytes = reinterpret_cast<const BYTE*>(answer.schema.c_str());
                name.data.assign(bytes, bytes + (answer.schema.size() + 1) * sizeof(WCHAR));
                outputs.push_back(std::move(name));
            }
        } else {
            std::u16string schema = ours->Schema();
            for (const BidiAnswer& answer : answers)
                if (answer.schema == schema) {
                    outputs.push_back(answer);
                    break;
                }
        }
        HRESULT result = enumerate || !outputs.empty() ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        ours->Complete(result, std::move(outputs));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }

private:
    std::mutex lock_;
    std::u16string device_;
    bool bound_ = false;
};

}  // namespace

HRESULT CreateBidiSpl(REFIID riid, void** object)
{
    return Deliver(new (std::nothrow) BidiSpl, riid, object);
}
HRESULT CreateBidiRequest(REFIID riid, void** object)
{
    return Deliver(new (std::nothrow) BidiRequest, riid, object);
}

}  // namespace qvcom
