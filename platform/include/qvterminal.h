// Test-bench view of the terminal sessions (not a Windows interface).
//
// Machine settings of the system root (system.ini, [System]):
//   Sessions                "id:state[:name]" entries separated by commas; state is the number of
//                           WTS_CONNECTSTATE_CLASS (0 active, 4 disconnected ...). Default
//                           "0:4:Services,1:0:Console".
//   CurrentSession          the session of the calling process, default 1.
//   SessionEnumerationError a Windows error code with which WTSEnumerateSessionsW fails (0: none).
//   SessionMessageResponse  the user's answer to a message sent with waiting, default IDOK.
// Every message sent is appended to <root>/.qv/wts-messages.log, one UTF-8 line per message.
#pragma once

#include <string>
#include <vector>

#include "windef.h"

struct QvSessionMessage {
    DWORD session;  // the session it went to (WTS_CURRENT_SESSION resolved)
    std::u16string title;
    std::u16string text;
    DWORD style;
    DWORD timeout;
    bool wait;
    DWORD response;
};

// The messages sent on the current system root, oldest first, by any process.
QVCPP std::vector<QvSessionMessage> QvSessionMessages();
QVCPP void QvClearSessionMessages();
// Everything OutputDebugString wrote on the current system root (<root>/.qv/debug-output.log).
QVCPP std::u16string QvDebugOutput();
QVCPP void QvClearDebugOutput();
