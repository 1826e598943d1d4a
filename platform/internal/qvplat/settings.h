// Settings of the system root that stand in for the machine's identity: the file
// "<root>/.qv/system.ini" (UTF-8, "key=value" lines under [System]) with the keys
//   AnsiCodePage (default 932), UserName (default "user"), ComputerName (default "QVHOST"),
//   Administrator (0/1, default 1), OsMajor/OsMinor/OsBuild (default 10/0/19045),
//   ProductType (1 workstation, 2 domain controller, 3 server; default 1),
//   PlatformId (default 2), ServicePack (text, default empty), SystemLanguage (LANGID,
//   default 0x0411), UserLanguage (default SystemLanguage), PrinterPortBase and HostPortBase
//   (the printer's fixed network ports moved, qvplat/portmap.h).
//   Wow64 (0/1, default 0: a 32-bit program runs on 64-bit Windows).
// Reread whenever the file changes, so a test can change the machine between steps.
#pragma once

#include <string>

#include "windows.h"

namespace qvplat {

QVCPP std::string SystemSetting(const std::string& key, const std::string& defaultValue);
QVCPP long SystemSettingInt(const std::string& key, long defaultValue);
// Writes one setting (used by tests and by the tools that prepare a root).
QVCPP bool SetSystemSetting(const std::string& key, const std::string& value);

}  // namespace qvplat
