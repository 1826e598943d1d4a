/*
 * Keeps one text script under the system root, with a tab-separated line per answer. BidiInt and
 * BidiText build an answer's raw bytes; SetBidiAnswers rewrites the script with one printer's
 * lines replaced and the other printers' lines kept.
 */
#include "bidi_fixture.h"

#include <cstring>
#include <fstream>

#include "qvplat/sysroot.h"
#include "qvwstr.h"
#include "qvutf16.h"

namespace qvtest {

std::vector<BYTE> BidiInt(DWORD value)
{
    std::vector<BYTE> data(sizeof(value));
    std::memcpy(data.data(), &value, sizeof(value));
    return data;
}

std::vector<BYTE> BidiText(const std::u16string& text)
{
    // The terminator is counted in: three characters give (3 + 1) * 2 = 8 bytes.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(WCHAR));
}

bool SetBidiAnswers(const std::u16string& printer, const std::vector<BidiAnswer>& answers)
{
    const std::string path = qvplat::SysRootFile(".qv/bidi");
    std::string kept, line;
    {
        // Read whole before the same path is truncated below; a missing script counts as empty.
        std::ifstream in(path, std::ios::binary);
        while (std::getline(in, line)) {
            std::string owner = line.substr(0, line.find('\t'));
            if (!qv::EqualsNoCase(qv::Utf16FromUtf8(owner), printer)) kept += line + "\n";
        }
    }
    for (const BidiAnswer& answer : answers) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string hex;
        for (BYTE b : answer.data) {
            // High half first, so 0x3F is written as "3F".
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        kept += qv::Utf8FromUtf16(printer) + "\t" + qv::Utf8FromUtf16(answer.schema) + "\t" +
                std::to_string(answer.type) + "\t" + hex + "\n";
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kept;
    return static_cast<bool>(out.flush());
}

}  // namespace qvtest
