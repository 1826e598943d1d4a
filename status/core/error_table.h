// The status monitor's messages: what each PrinterResultCode means to the operator.
#pragma once

#include <string>
#include <vector>

#include "printer_result.h"
#include "windows.h"

// How grave a code is; the poll, the status tab and the waits decide by it.
enum StatusSeverity : INT16 {
    SeverityNone = 0,         // success, a transient state, or a code without a row
    SeverityInformation = 1,  // a passing state, printer not found, network gone
    SeverityBusy = 2,         // a card is moving, printing or being retransferred
    SeverityError = 3,
    SeverityFailure = 4,  // the poll stops and shows the message
};

struct StatusMessageRow {
    INT32 code;
    INT16 severity;
    const char16_t* message;
};

namespace Error {

// The table as the lookups search it, filled by BuildMessageTable.
extern std::vector<StatusMessageRow> StatusMessageTable;

void BuildMessageTable();
INT16 GetSeverity(INT32 code);
// `netDetail` is the error word the last network exchange left: an error reply (-1) is told by
// the sense triple it carries.
void GetMessage(INT32 code, std::u16string& text, DWORD netDetail);
// The same with the error word of the command layer's last exchange.
void GetMessage(INT32 code, std::u16string& text);

// The text of a single operation's failure box: the action, a carriage return alone, "詳細："
// and the code's message.
std::u16string ActionFailureText(const std::u16string& action, INT32 code);

}  // namespace Error
