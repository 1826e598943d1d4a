// A printer port of the monitor in this test binary, on a fresh system root, with doubles in place
// of the error procedure and the plug-ins: whole jobs go through StartDocPort, WritePort and
// EndDocPort as the spooler hands them over.
#pragma once

#include <gtest/gtest.h>

#include "card_stream.h"
#include "engine_doubles.h"
#include "qvspooler.h"
#include "sysroot_fixture.h"

namespace pmtest {

class EnginePortTest : public qvtest::SysRootTest {
protected:
    explicit EnginePortTest(bool fakePrinter = true) : doubles_(fakePrinter) {}

    // `property` names the printer; its type becomes a printer port.
    void AddPrinterPort(PortProperty property = {})
    {
        static bool attached = false;
        if (!attached) PmProcessAttach();
        attached = true;
        HANDLE monitor = nullptr;
        ASSERT_NE(PmInitialize(QvMonitorInit(kPmNames.monitorName), &monitor), nullptr);
        property.portType = PM_PORT_PRINTER;
        port_ = PmNewPort(static_cast<MonitorPort*>(monitor), u"QV1:", &property);
        ASSERT_TRUE(PmAppendPort(static_cast<MonitorPort*>(monitor), port_));
    }

    // The whole job in one WritePort; its result. A job whose start fails gives FALSE too.
    BOOL Print(const CardStream& stream, LPCWSTR document = u"Card")
    {
        std::u16string name = document;
        DOC_INFO_1W info = {name.data(), nullptr, nullptr};
        if (!PmStartDocPort(port_, const_cast<LPWSTR>(u"QV-4100"), 0, 1, reinterpret_cast<LPBYTE>(&info)))
            return FALSE;
        DWORD written = 0;
        std::vector<BYTE> bytes = stream.Bytes();
        BOOL result = PmWritePort(port_, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
        EXPECT_TRUE(PmEndDocPort(port_));
        return result;
    }

    ScriptedErrors& errors() { return doubles_.errors; }
    ScriptedPlugIns& plugIns() { return doubles_.plugIns; }

    MonitorPort* port_ = nullptr;
    InstalledDoubles doubles_;
};

}  // namespace pmtest
