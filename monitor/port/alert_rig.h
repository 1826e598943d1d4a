// The user alerts end to end: the monitor service fixture runs the owner's message servers, whose
// scripted user answers; the card goes as a job of a printer, so that a cancel has a job to
// delete.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "alerts.h"
#include "card_stream.h"
#include "child_process.h"
#include "printer_fixture.h"
#include "qvspooler.h"
#include "qvutf16.h"

namespace pmtest {

class AlertRig {
public:
    // Adds the printer "QV-4100" on `portName` and starts the service (no message servers yet).
    explicit AlertRig(const std::u16string& portName)
    {
        PmEngine().errors = &PmUserAlerts();
        qvtest::TestPrinter printer;
        printer.name = u"QV-4100";
        printer.port = portName;
        EXPECT_TRUE(qvtest::AddTestPrinter(printer));
        service_ = std::make_unique<qvtest::ChildProcess>("ZNT25PM_SV", std::vector<std::string>{},
                                                          std::map<std::string, std::string>{{"QV_USER", "SYSTEM"}});
        EXPECT_FALSE(service_->WaitForLine("SERVICE-READY").empty());
    }
    ~AlertRig()
    {
        if (servers_) {
            EXPECT_EQ(servers_->Stop(), 0);
        }
        EXPECT_EQ(service_->Stop(), 0);
    }
    void StartServers(const std::map<std::string, std::string>& script)
    {
        servers_ = std::make_unique<qvtest::ChildProcess>("ZNT25PM_SV", std::vector<std::string>{"-uimanage"}, script);
        ASSERT_FALSE(servers_->WaitForLine("SERVING WBF_QV-4100N").empty());
    }
    BOOL PrintJob(MonitorPort* port, const CardStream& stream)
    {
        std::u16string printerName = u"QV-4100", document = u"Card";
        HANDLE printer = nullptr;
        EXPECT_TRUE(OpenPrinterW(printerName.data(), &printer, nullptr));
        DOC_INFO_1W info = {document.data(), nullptr, nullptr};
        jobId_ = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
        EXPECT_TRUE(EndDocPrinter(printer));
        ClosePrinter(printer);
        QvClearSpoolerCalls();
        if (!PmStartDocPort(port, printerName.data(), jobId_, 1, reinterpret_cast<LPBYTE>(&info))) return FALSE;
        DWORD written = 0;
        std::vector<BYTE> bytes = stream.Bytes();
        BOOL result = PmWritePort(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written);
        EXPECT_TRUE(PmEndDocPort(port));
        return result;
    }
    // Deleted as the spooler's own account.
    bool JobDeleted() const
    {
        const std::u16string deleted = u"job " + qv::Utf16FromUtf8(std::to_string(jobId_)) + u" control 5";
        for (const QvSpoolerCall& call : QvSpoolerCalls())
            if (call.call == u"SetJob" && call.detail == deleted) return call.asSpooler;
        return false;
    }
    std::vector<std::string> ServerLines(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& line : servers_->Lines())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
    qvtest::ChildProcess& service() { return *service_; }
    qvtest::ChildProcess& servers() { return *servers_; }

private:
    std::unique_ptr<qvtest::ChildProcess> service_;
    std::unique_ptr<qvtest::ChildProcess> servers_;
    DWORD jobId_ = 0;
};

}  // namespace pmtest
