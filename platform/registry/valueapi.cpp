// Values: set, query, read with type checks, enumerate, delete.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "keys.h"
#include "qvplat/boundary.h"
#include "qvutf16.h"

using namespace qvreg;

namespace {

// Every exported function works on one open key: it copies values out of the registry tree with
// ReadKey, or alters them with ChangeKey, and answers a Windows status. Reads copy the value first
// and fill the caller's buffers afterwards through CopyOut, which keeps the size rules in one
// place. RegGetValueW adds steps between the two, in a fixed order: expansion or termination of
// strings, then the type and size check, then the copy. RegQueryValueExW and RegEnumValueW hand
// out the bytes as stored. A null value name means the value whose name is empty.
constexpr size_t kMaxValueNameLength = 16383;

// The value is copied out rather than pointed to, because a later change to the tree can move or
// erase it. On failure `type` and `data` keep what they held.
LSTATUS ReadValue(HKEY key, LPCWSTR valueName, DWORD& type, std::vector<BYTE>& data)
{
    std::u16string name = valueName != nullptr ? valueName : u"";
    return ReadKey(key, KEY_QUERY_VALUE, [&](const RegKey& from) {
        const RegValue* value = from.FindValue(name);
        if (value == nullptr) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        type = value->type;
        data = value->data;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
}

// The two-call pattern shared by the query functions: no buffer asks for the size, a short
// buffer gets ERROR_MORE_DATA with the size it needs.
LSTATUS CopyOut(const std::vector<BYTE>& data, LPBYTE buffer, LPDWORD size)
{
    if (size == nullptr) return ERROR_SUCCESS;
    // The caller's size is saved first, since the next line overwrites it with the size needed,
    // also when the buffer turns out too short.
    DWORD available = *size;
    *size = static_cast<DWORD>(data.size());
    if (buffer == nullptr) return ERROR_SUCCESS;
    // Nothing is copied into a short buffer: 10 bytes of data and room for 4 give ERROR_MORE_DATA,
    // with `*size` now 10.
    if (available < data.size()) return ERROR_MORE_DATA;
    if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
    return ERROR_SUCCESS;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A string value as stored may lack its terminator(s); RegGetValueW always hands out one
// (two for REG_MULTI_SZ).
void TerminateString(DWORD type, std::vector<BYTE>& data)
{
    // Half a UTF-16 unit at the end is completed with a zero byte, so 5 bytes become 6 and the
    // scan below can step in pairs.
    if (data.size() % 2 != 0) data.push_back(0);
    size_t needed = type == REG_MULTI_SZ ? 2 : 1;
    size_t have = 0;
    // Counts the zero units already at the end, stopping at the number needed. A REG_MULTI_SZ of
    // "a" with one terminator has 1 of 2 and grows from 4 bytes to 6.
    for (size_t i = data.size(); i >= 2 && have < needed && data[i - 1] == 0 && data[i - 2] == 0; i -= 2) ++have;
    // An empty multi-string is a lone pair of terminators, which one terminator already ends.
    if (type == REG_MULTI_SZ && have == 1 && data.size() == 2) have = 2;
    data.insert(data.end(), (needed - have) * 2, 0);
}

// Terminates the string first, so each early return still hands back terminated, unexpanded text.
// The source is passed as a C string, so expansion ends at its first zero unit.
std::vector<BYTE> ExpandString(std::vector<BYTE> data)
{
    TerminateString(REG_SZ, data);
    std::u16string source(data.size() / 2, 0);
    std::memcpy(source.data(), data.data(), data.size());
    DWORD length = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
    if (length == 0) return data;
    std::u16string expanded(length, 0);
    length = ExpandEnvironmentStringsW(source.c_str(), expanded.data(), length);
    // The environment can change between the sizing call and this one; if the result no longer
    // fits, the unexpanded text is returned.
    if (length == 0 || length > expanded.size()) return data;
    expanded.resize(std::char_traits<char16_t>::length(expanded.c_str()) + 1);
    std::vector<BYTE> bytes(expanded.size() * 2);
    std::memcpy(bytes.data(), expanded.data(), bytes.size());
    return bytes;
}

// Types without a flag give 0, so CheckType accepts them only when the caller allows RRF_RT_ANY.
DWORD TypeFlag(DWORD type)
{
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
    }
}

// Expects the type and size after any expansion. Eight bytes of REG_BINARY fail under RRF_RT_DWORD
// with ERROR_DATATYPE_MISMATCH but pass under RRF_RT_ANY, where binary data does not stand in for
// a number.
LSTATUS CheckType(DWORD flags, DWORD type, size_t size)
{
    DWORD allowed = flags & RRF_RT_ANY;
    if (allowed != RRF_RT_ANY && (allowed & TypeFlag(type)) == 0) return ERROR_UNSUPPORTED_TYPE;
    // A number must have its number's size, also when REG_BINARY stands in for it.
    if ((type == REG_DWORD || (type == REG_BINARY && allowed == RRF_RT_DWORD)) && size != 4)
        return ERROR_DATATYPE_MISMATCH;
    if ((type == REG_QWORD || (type == REG_BINARY && allowed == RRF_RT_QWORD)) && size != 8)
        return ERROR_DATATYPE_MISMATCH;
    return ERROR_SUCCESS;
}

LSTATUS GetValue(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                 LPDWORD dataSize)
{
    DWORD allowed = flags & RRF_RT_ANY;
    if (allowed == 0 || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    // Asking for REG_EXPAND_SZ alone only makes sense when it is not expanded into REG_SZ.
    if ((allowed & RRF_RT_REG_EXPAND_SZ) && allowed != RRF_RT_ANY && !(flags & RRF_NOEXPAND))
        return ERROR_INVALID_PARAMETER;
    DWORD valueType = REG_NONE;
    std::vector<BYTE> bytes;
    LSTATUS status = ERROR_SUCCESS;
    // An empty subkey name counts as none, and the value is read from `key` itself.
    if (subKey != nullptr && subKey[0] != 0) {
        HKEY opened = nullptr;
        status = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &opened);
        if (status == ERROR_SUCCESS) {
            status = ReadValue(opened, valueName, valueType, bytes);
            RegCloseKey(opened);
        }
    } else {
        status = ReadValue(key, valueName, valueType, bytes);
    }
    // Expansion comes before the type check, so a stored REG_EXPAND_SZ satisfies a caller who asks
    // for RRF_RT_REG_SZ. With RRF_NOEXPAND it keeps its type and is only terminated.
    if (status == ERROR_SUCCESS && valueType == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
        bytes = ExpandString(std::move(bytes));
        valueType = REG_SZ;
    } else if (status == ERROR_SUCCESS && IsStringType(valueType)) {
        TerminateString(valueType, bytes);
    }
    if (status == ERROR_SUCCESS) status = CheckType(flags, valueType, bytes.size());
    // The type is set before the copy, so a caller who only asks for the size, or whose buffer is
    // short, learns it too.
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        if (type != nullptr) *type = valueType;
    }
    // Must be read before CopyOut replaces `*dataSize`. With a 4-byte buffer and a 10-byte value,
    // the clearing below has to cover 4 bytes, not 10.
    DWORD available = dataSize != nullptr ? *dataSize : 0;
    if (status == ERROR_SUCCESS) status = CopyOut(bytes, static_cast<LPBYTE>(data), dataSize);
    if (status != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data != nullptr)
        std::memset(data, 0, available);
    return status;
}

// A test's hold: QV_REGISTRY_HOLD names a value by the end of its path below the hive
// ("Printers\<printer>\Name"); the thread that sets it stops there for good once it made the
// file QV_REGISTRY_HOLD_SIGN, for the test to kill its program inside the call that set it.
void HoldIfAsked(HKEY key, const std::u16string& name)
{
    const char* hold = std::getenv("QV_REGISTRY_HOLD");
    KeyRef ref;
    if (hold == nullptr || hold[0] == 0 || LookupKey(key, ref) != ERROR_SUCCESS) return;
    std::u16string path;
    for (const std::u16string& part : ref.path) path += part + u"\\";
    path = FoldName(path + name);
    const std::u16string wanted = FoldName(qv::Utf16FromUtf8(hold));
    // Compares the end of the text, not whole path parts: a hold on "Name" also stops at a value
    // called "FullName".
    if (path.size() < wanted.size() || path.compare(path.size() - wanted.size(), wanted.size(), wanted) != 0) return;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the endless sleep begins.
    if (const char* sign = std::getenv("QV_REGISTRY_HOLD_SIGN")) std::ofstream(sign) << "held\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

QVAPI LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD dataSize)
try {
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    DWORD valueType = REG_NONE;
    std::vector<BYTE> bytes;
    LSTATUS status = ReadValue(key, valueName, valueType, bytes);
    if (status != ERROR_SUCCESS) return status;
    if (type != nullptr) *type = valueType;
    return CopyOut(bytes, data, dataSize);
} catch (...) {
    // Exceptions, such as a failed allocation while copying a value, become a status here instead
    // of crossing the exported C interface.
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                             DWORD dataSize)
try {
    UNREFERENCED_PARAMETER(reserved);
    if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
    std::u16string name = valueName != nullptr ? valueName : u"";
    if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    const LSTATUS status = ChangeKey(key, KEY_SET_VALUE, [&](RegKey& target, bool& changed) {
        // An existing value keeps its place in the order and the spelling of its name; only its
        // type and data are replaced.
        RegValue* value = target.FindValue(name);
        if (value == nullptr) {
            target.values.push_back(RegValue{name, type, {}});
            // Taken after push_back, which may move the whole vector.
            value = &target.values.back();
        }
        value->type = type;
        value->data.assign(data, data + dataSize);
        target.lastWrite = FileTimeNow();
        changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status == ERROR_SUCCESS) HoldIfAsked(key, name);
    return status;
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                           LPDWORD dataSize)
try {
    return GetValue(key, subKey, valueName, flags, type, data, dataSize);
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                            LPDWORD type, LPBYTE data, LPDWORD dataSize)
try {
    UNREFERENCED_PARAMETER(reserved);
    if (valueName == nullptr || valueNameLength == nullptr || (data != nullptr && dataSize == nullptr))
        return ERROR_INVALID_PARAMETER;
    RegValue found;
    LSTATUS status = ReadKey(key, KEY_QUERY_VALUE, [&](const RegKey& from) {
        // The index counts in the order the values were first set, and each call reads the key
        // anew. Deleting value 0 makes the former value 1 the new 0, so a loop that deletes should
        // not also count up.
        if (index >= from.values.size()) return static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS);
        found = from.values[index];
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) return status;
    // The length passed in includes room for the terminator, the one handed back does not: a
    // 4-letter name needs 5 and returns 4.
    if (found.name.size() >= *valueNameLength) return ERROR_MORE_DATA;
    std::copy(found.name.begin(), found.name.end(), valueName);
    valueName[found.name.size()] = 0;
    *valueNameLength = static_cast<DWORD>(found.name.size());
    if (type != nullptr) *type = found.type;
    return CopyOut(found.data, data, dataSize);
} catch (...) {
    return qvplat::ErrorFromException();
}

QVAPI LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
try {
    std::u16string name = valueName != nullptr ? valueName : u"";
    return ChangeKey(key, KEY_SET_VALUE, [&](RegKey& target, bool& changed) {
        RegValue* value = target.FindValue(name);
        // Answered before anything is touched, because a change that fails must leave the tree as
        // it was.
        if (value == nullptr) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        target.values.erase(target.values.begin() + (value - target.values.data()));
        target.lastWrite = FileTimeNow();
        changed = true;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    });
} catch (...) {
    return qvplat::ErrorFromException();
}
