// A printer's side of bidirectional communication for tests: the answers the spooler's bidi
// object gives for a printer, written as the script it reads from the system root.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace qvtest {

struct BidiAnswer {
    std::u16string schema;  // "\Printer.Configuration.Paper:Tray1"
    DWORD type;             // BIDI_INT ... BIDI_BLOB
    std::vector<BYTE> data;
};

// The data of an integer or boolean answer, and of a text answer (with its terminator).
std::vector<BYTE> BidiInt(DWORD value);
std::vector<BYTE> BidiText(const std::u16string& text);

// Replaces what `printer` answers; no answers: the printer offers no bidirectional communication.
bool SetBidiAnswers(const std::u16string& printer, const std::vector<BidiAnswer>& answers);

}  // namespace qvtest
