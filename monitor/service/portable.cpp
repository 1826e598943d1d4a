// Tagged item lists and their flat layout, the name tables of Windows constants with their two
// formatters, the REG_DWORD helpers and the test whether a computer name means this computer.
#include <cstdlib>
#include <cstring>

#include "service_internal.h"

namespace {

// An item lies in the buffer as three DWORDs (kind, tag, length in bytes) followed directly by its
// data, hence a header of 12 bytes. Items follow one another without padding.
constexpr DWORD kItemHeader = 12;
constexpr DWORD kFirstCapacity = 10240;
// Marks the last row of a name table, so no constant with this value can be listed in one.
constexpr DWORD kEndValue = 0xFFFFFFFF;

// The copy through memcpy matters because a header can start at any byte: after a first item with
// 5 bytes of data the next header is at offset 17, which is not aligned for a DWORD.
DWORD ReadWord(const BYTE* at)
{
    DWORD value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void WriteWord(BYTE* at, DWORD value) { std::memcpy(at, &value, sizeof(value)); }

// The definition of `tag`, searched up to the end row; nullptr when there is none.
const CJV_PortableStruct::StaticStructDef* FindDefinition(const CJV_PortableStruct::StaticStructDef* table, DWORD tag)
{
    if (table == nullptr) return nullptr;
    // The end row is known by kind 0, not by its tag. If a tag occurs twice, the first row wins.
    for (; table->kind != 0; ++table)
        if (table->tag == tag) return table;
    return nullptr;
}

// Appends `text` to `out` (of `size` characters, terminated), as far as it fits.
void AppendText(WCHAR* out, DWORD size, const WCHAR* text)
{
    const size_t used = qv_wcsnlen(out, size);
    // One place is kept for the terminator: with size 8 and 7 characters in use nothing more fits,
    // and the text stays as it is.
    if (used + 1 >= size) return;
    JvCopyString(out + used, size - used, text);
}

}  // namespace

CJV_PortableStruct::CJV_PortableStruct() : m_capacity(0), m_used(0), m_buffer(nullptr) {}

CJV_PortableStruct::~CJV_PortableStruct() { free(m_buffer); }

// Starting from the empty state gives the assignment a null m_buffer that it can free. If the
// allocation there fails, the new object is an empty list.
CJV_PortableStruct::CJV_PortableStruct(const CJV_PortableStruct& other) : CJV_PortableStruct() { *this = other; }

CJV_PortableStruct& CJV_PortableStruct::operator=(const CJV_PortableStruct& other)
{
    if (this == &other) return *this;
    BYTE* copy = nullptr;
    if (other.m_buffer != nullptr && other.m_capacity != 0) {
        // The copy is made before the old buffer is freed, so a failed allocation loses nothing.
        // The block gets the full capacity of the source, but only the used bytes are copied.
        copy = static_cast<BYTE*>(malloc(other.m_capacity));
        if (copy == nullptr) {
            CjvSetLastError(JVERR_NO_MEMORY);
            return *this;  // this object keeps what it had
        }
        std::memcpy(copy, other.m_buffer, other.m_used);
    }
    free(m_buffer);
    m_buffer = copy;
    m_capacity = copy != nullptr ? other.m_capacity : 0;
    m_used = copy != nullptr ? other.m_used : 0;
    return *this;
}

// All the Append overloads end here. m_used is raised only in the last step, so a refused or
// failed append leaves the list as it was and shows only in the last error. `data` must lie
// outside m_buffer, because growing frees the old block before the data is copied.
void CJV_PortableStruct::AppendItem(DWORD kind, DWORD tag, const void* data, DWORD length)
{
    // Lengths near the top of the range would wrap the sums below; such an item is refused.
    if (length > 0xFFFFFFFFu - kItemHeader || m_used > 0xFFFFFFFFu - kItemHeader - length) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return;
    }
    const DWORD needed = m_used + kItemHeader + length;
    if (needed > m_capacity) {
        // Computed in 64 bits so that doubling cannot wrap. With 10000 bytes used of 10240, an
        // item of 500 bytes needs 10512 and doubles the buffer to 20480; a first item of 30000
        // bytes needs 30012 and gets 60024. If doubling passes the DWORD range, just the needed
        // size is taken.
        unsigned long long capacity = m_capacity == 0 ? kFirstCapacity : 2ull * m_capacity;
        if (capacity < needed) capacity = 2ull * needed;
        if (capacity > 0xFFFFFFFFull) capacity = needed;
        auto* grown = static_cast<BYTE*>(malloc(static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            CjvSetLastError(JVERR_NO_MEMORY);
            return;
        }
        if (m_used != 0) std::memcpy(grown, m_buffer, m_used);
        free(m_buffer);
        m_buffer = grown;
        m_capacity = static_cast<DWORD>(capacity);
    }
    BYTE* at = m_buffer + m_used;
    WriteWord(at, kind);
    WriteWord(at + 4, tag);
    WriteWord(at + 8, length);
    if (length != 0 && data != nullptr) std::memcpy(at + kItemHeader, data, length);
    else if (length != 0) std::memset(at + kItemHeader, 0, length);
    m_used = needed;
}

void CJV_PortableStruct::Append(DWORD tag, DWORD value) { AppendItem(JV_ITEM_DWORD, tag, &value, sizeof(value)); }

void CJV_PortableStruct::Append(DWORD tag, const WCHAR* text)
{
    if (text == nullptr) text = u"";
    // The terminator is stored as part of the item, so the string is still terminated when
    // BuildStaticStruct copies it: "ab" takes 6 bytes.
    const size_t chars = qv_wcslen(text) + 1;
    if (chars > 0x7FFFFFFFu / sizeof(WCHAR)) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return;
    }
    AppendItem(JV_ITEM_STRING, tag, text, static_cast<DWORD>(chars * sizeof(WCHAR)));
}

void CJV_PortableStruct::Append(DWORD tag, const void* data, DWORD length)
{
    // Null data is stored as an item of length 0, whatever length was passed.
    AppendItem(JV_ITEM_BINARY, tag, data, data != nullptr ? length : 0);
}

// The buffer and its capacity stay, so the next items reuse them.
void CJV_PortableStruct::Clear() { m_used = 0; }

void CJV_PortableStruct::BuildStaticStruct_SetDWORD(const StaticStructDef* table, BYTE* structure, DWORD tag,
                                                    DWORD value)
{
    const StaticStructDef* definition = FindDefinition(table, tag);
    // An item whose tag is unknown or whose kind differs from the definition is skipped without an
    // error.
    if (definition != nullptr && definition->kind == JV_ITEM_DWORD) WriteWord(structure + definition->offset, value);
}

void CJV_PortableStruct::BuildStaticStruct_SetBinary(const StaticStructDef* table, BYTE* structure, DWORD tag,
                                                     BYTE* data, unsigned length, unsigned position)
{
    const StaticStructDef* definition = FindDefinition(table, tag);
    if (definition == nullptr || (definition->kind != JV_ITEM_STRING && definition->kind != JV_ITEM_BINARY)) return;
    BYTE* target = structure + position;
    if (length != 0) std::memcpy(target, data, length);
    // The field receives the address of the copied data. It is written bytewise, so the offset in
    // the table need not be aligned.
    std::memcpy(structure + definition->offset, &target, sizeof(target));
}

// Builds a single block: the fixed part first, then the data of the string and binary items, with
// the fields pointing into it. With fixedSize 16, a 6-byte string and a 10-byte binary the total
// is 32; the string goes to 16 and the binary to 22. The pointers stay valid until
// FreeStaticStruct releases the block, and do not depend on this object's buffer.
void* CJV_PortableStruct::BuildStaticStruct(const StaticStructDef* table, unsigned fixedSize)
{
    // The items are walked only within the used length; an item that claims more than is left
    // ends the walk.
    unsigned long long total = fixedSize;
    for (DWORD at = 0; at + kItemHeader <= m_used;) {
        const DWORD kind = ReadWord(m_buffer + at);
        const DWORD length = ReadWord(m_buffer + at + 8);
        if (length > m_used - at - kItemHeader) break;
        // DWORD items add nothing, since their value goes into the fixed part. The second walk
        // must stop and count by the same conditions as this one, or `position` could run past the
        // block.
        if (kind == JV_ITEM_STRING || kind == JV_ITEM_BINARY) total += length;
        at += kItemHeader + length;
    }
    if (total > 0x7FFFFFFFull) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return nullptr;
    }
    // A definition whose field lies beyond the fixed part is not written.
    for (const StaticStructDef* row = table; row != nullptr && row->kind != 0; ++row) {
        const size_t width = row->kind == JV_ITEM_DWORD ? sizeof(DWORD) : sizeof(void*);
        if (static_cast<unsigned long long>(row->offset) + width > fixedSize) return nullptr;
    }
    // Zeroed memory leaves fields without an item at 0 or null. The extra byte keeps the request
    // from being empty when the total is 0.
    auto* structure = static_cast<BYTE*>(calloc(1, static_cast<size_t>(total) + 1));
    if (structure == nullptr) {
        CjvSetLastError(JVERR_NO_MEMORY);
        return nullptr;
    }
    unsigned position = fixedSize;
    for (DWORD at = 0; at + kItemHeader <= m_used;) {
        const DWORD kind = ReadWord(m_buffer + at);
        const DWORD tag = ReadWord(m_buffer + at + 4);
        const DWORD length = ReadWord(m_buffer + at + 8);
        if (length > m_used - at - kItemHeader) break;
        BYTE* data = m_buffer + at + kItemHeader;
        if (kind == JV_ITEM_DWORD && length >= sizeof(DWORD)) {
            // Items are applied in list order, so when a tag occurs twice the later value replaces
            // the earlier one.
            BuildStaticStruct_SetDWORD(table, structure, tag, ReadWord(data));
        } else if (kind == JV_ITEM_STRING || kind == JV_ITEM_BINARY) {
            BuildStaticStruct_SetBinary(table, structure, tag, data, length, position);
            // Moves on even when no definition took the item, because the first walk counted its
            // length too.
            position += length;
        }
        at += kItemHeader + length;
    }
    return structure;
}

void CJV_PortableStruct::FreeStaticStruct(void* structure) { free(structure); }

// Joins the names of the rows that share at least one bit with `value`: for 5, rows of 1 "A" and 4
// "B" give "A | B". A row of several bits is listed even if only some of them are set, and a row
// of 0 never is. Without a match the result is an empty string; text that does not fit is cut off.
void CjvFlagsValueToString(const JV_KEY_STR* table, DWORD value, WCHAR* out, DWORD size)
{
    if (out == nullptr || size == 0) return;
    out[0] = 0;
    if (table == nullptr) return;
    bool first = true;
    for (; table->value != kEndValue; ++table) {
        if ((table->value & value) == 0) continue;
        if (!first) AppendText(out, size, u" | ");
        AppendText(out, size, table->name);
        first = false;
    }
}

// Unlike the flags formatter this needs an exact match and takes the first one. A null table gives
// "<unknown>" as well.
void CjvEnumValueToString(const JV_KEY_STR* table, DWORD value, WCHAR* out, DWORD size)
{
    if (out == nullptr || size == 0) return;
    const WCHAR* name = u"<unknown>";
    for (; table != nullptr && table->value != kEndValue; ++table) {
        if (table->value == value) {
            name = table->name;
            break;
        }
    }
    JvCopyString(out, size, name);
}

int CjvGetReigistryValue(HKEY root, const WCHAR* key, const WCHAR* valueName, DWORD* out)
{
    HKEY opened = nullptr;
    if (out == nullptr || RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return 0;
    DWORD value = 0;
    // Limits the read to 4 bytes; a longer value makes the query fail, and the function returns 0
    // with `*out` unchanged.
    DWORD size = sizeof(value);
    const bool read =
        RegQueryValueExW(opened, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS;
    RegCloseKey(opened);
    if (!read) return 0;
    *out = value;
    return 1;
}

int CjvSetReigistryValue(HKEY root, const WCHAR* key, const WCHAR* valueName, DWORD value)
{
    HKEY opened = nullptr;
    // Opens the key but does not create it, so a missing key returns 0. A missing value under an
    // existing key is created by the write.
    if (RegOpenKeyExW(root, key, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) return 0;
    const bool written = RegSetValueExW(opened, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                        sizeof(value)) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return written ? 1 : 0;
}

int CjvIsLocalComputer(const WCHAR* computer) { return JvIsLocalComputer(computer) ? 1 : 0; }
