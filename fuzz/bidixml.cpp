// A bidi notification or schema document as a port reports it (UTF-8 here, handed to the reader
// as the spooler hands it: UTF-16), read into the driver's records. Whatever the text, the
// reader answers at most five records, and every name, oid, lookup and text value ends inside
// its field.
#include "bidispl.h"
#include "fuzz_support.h"
#include "printerevent.h"
#include "qvutf16.h"

namespace {

bool EndsInside(const WCHAR* text, size_t chars)
{
    return qv_wcsnlen(text, chars) < chars;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    // The reader relies on COM being usable on its thread, as on the spooler's.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::u16string text = qv::Utf16FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    ui::BidiValueRecord* records = nullptr;
    const DWORD count = ui::ParseBidiXml(text.c_str(), &records);
    QV_FUZZ_EXPECT(count <= ui::kBidiXmlCapacity);
    QV_FUZZ_EXPECT(count == 0 || records != nullptr);
    for (DWORD i = 0; i < count; ++i) {
        const ui::BidiValueRecord& record = records[i];
        QV_FUZZ_EXPECT(EndsInside(record.name, ui::kBidiNameChars));
        QV_FUZZ_EXPECT(EndsInside(record.oid, ui::kBidiOidChars));
        for (const auto& lookup : record.lookups)
            QV_FUZZ_EXPECT(EndsInside(lookup, ui::kBidiLookupChars));
        if (record.type == BIDI_STRING || record.type == BIDI_TEXT)
            QV_FUZZ_EXPECT(EndsInside(reinterpret_cast<const WCHAR*>(record.value), ui::kBidiTextChars + 1));
        QV_FUZZ_EXPECT(record.refreshInterval == 0 || record.refreshInterval >= ui::kMinRefreshInterval);
    }
    if (records != nullptr) HeapFree(GetProcessHeap(), 0, records);
    return 0;
}
