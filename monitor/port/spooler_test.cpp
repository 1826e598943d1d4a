// Both monitors as the spooler loads and drives them: registration, ports through transceive
// handles, enumeration, and a document handed to a FILE port with its job marked as sent.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "card_stream.h"
#include "printer_fixture.h"
#include "qvemu/usb_bus_device.h"
#include "qvplat/sysroot.h"
#include "qvspooljobs.h"
#include "settings.h"
#include "test_fixture.h"
#include "qvutf16.h"

namespace pmtest {
namespace {


HANDLE OpenXcvThroughSpooler(const std::u16string& object)
{
    std::u16string name = object;
    PRINTER_DEFAULTSW defaults = {nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE xcv = nullptr;
    EXPECT_TRUE(OpenPrinterW(name.data(), &xcv, &defaults)) << GetLastError();
    return xcv;
}

// A printer port with an IPv6 address and a laminator.
PortProperty NetworkPort()
{
    PortProperty property = PrinterPort();
    property.ipv4v6 = 1;
    for (BYTE i = 0; i < 16; ++i) property.printerAddress[i] = static_cast<BYTE>(0xF0 + i);
    property.units[7] = 1;
    return property;
}

class SpoolerTest : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        QvClearSpoolerCalls();
        QvClearSpooledJobs();
    }
    // "Card Printer" on the USB monitor's FILE port, which writes each job into C:\Cards.
    void AddFilePrinter()
    {
        ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kUsbMonitor));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Cards", nullptr));
        HANDLE xcv = OpenXcvThroughSpooler(u",XcvMonitor QV-4100U Port");
        std::vector<BYTE> record = ConfigRecord(u"FILE:", FilePort(u"C:\\Cards"));
        DWORD needed = 0, status = 0;
        ASSERT_TRUE(XcvDataW(xcv, u"AddPort", record.data(), 792, nullptr, 0, &needed, &status));
        ASSERT_EQ(status, 0u);
        ClosePrinter(xcv);
        qvtest::TestPrinter added;
        added.name = u"Card Printer";
        added.port = u"FILE:";
        ASSERT_TRUE(qvtest::AddTestPrinter(added));
    }
    // The USB monitor's printer port USB001, at the first device of the bus.
    void AddUsbPrinterPort()
    {
        ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kUsbMonitor));
        HANDLE xcv = OpenXcvThroughSpooler(u",XcvMonitor QV-4100U Port");
        std::vector<BYTE> record = ConfigRecord(u"USB001", PrinterPort(0, 0));
        DWORD needed = 0, status = 0;
        ASSERT_TRUE(XcvDataW(xcv, u"AddPort", record.data(), 792, nullptr, 0, &needed, &status));
        ClosePrinter(xcv);
    }
    // The files the FILE port wrote.
    static std::vector<std::filesystem::path> CardFiles()
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(qvplat::HostPath(u"C:\\Cards")))
            files.push_back(entry.path());
        return files;
    }
    static std::vector<BYTE> FileBytes(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(SpoolerTest, BothMonitorsServePortsThroughTheSpooler)
{
    ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kUsbMonitor)) << GetLastError();
    ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kNetworkMonitor)) << GetLastError();
    EXPECT_FALSE(qvtest::AddPackageMonitor(qvtest::kNetworkMonitor));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));

    struct Monitor {
        LPCWSTR name, port, ui, description;
    } const monitors[] = {{u"QV-4100U Port", u"USB001", u"ZNT25PMUI64.dll", u"QV Printer Port for USB"},
                          {u"QV-4100N Port", u"NET001", u"ZNT26PMUI64.dll", u"QV Printer Port for TCP/IP"}};
    for (const Monitor& m : monitors) {
        SCOPED_TRACE(qv::Utf8FromUtf16(m.name));
        HANDLE xcv = OpenXcvThroughSpooler(std::u16string(u",XcvMonitor ") + m.name);
        DWORD needed = 0, status = 99;
        BYTE ui[34];
        ASSERT_TRUE(XcvDataW(xcv, u"MonitorUI", nullptr, 0, ui, sizeof(ui), &needed, &status));
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(ui)), m.ui);
        std::vector<BYTE> record = ConfigRecord(m.port, NetworkPort());
        ASSERT_TRUE(XcvDataW(xcv, u"AddPort", record.data(), static_cast<DWORD>(record.size()), nullptr, 0, &needed,
                             &status));
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(ClosePrinter(xcv));
        EXPECT_FALSE(XcvDataW(xcv, u"CleanupPort", nullptr, 0, nullptr, 0, &needed, &status));
    }
    // Every registry change of both monitors ran as the spooler.
    for (const QvSpoolerCall& call : QvSpoolerCalls()) EXPECT_TRUE(call.asSpooler) << qv::Utf8FromUtf16(call.detail);

    DWORD needed = 0, count = 0;
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count));
    ASSERT_EQ(count, 2u);
    auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        const Monitor& m = std::u16string(ports[i].pPortName) == u"USB001" ? monitors[0] : monitors[1];
        EXPECT_EQ(std::u16string(ports[i].pMonitorName), m.name);
        EXPECT_EQ(std::u16string(ports[i].pDescription), m.description);
    }

    // A port handle reads its own configuration back.
    HANDLE portXcv = OpenXcvThroughSpooler(u",XcvPort NET001");
    std::vector<BYTE> out(792);
    DWORD status = 0;
    ASSERT_TRUE(XcvDataW(portXcv, u"GetConfigInfo", nullptr, 0, out.data(), 792, &needed, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(out, ConfigRecord(u"NET001", NetworkPort()));
    ClosePrinter(portXcv);

    // The driver plug-ins read each monitor's values through the printer's port.
    qvtest::TestPrinter printer;
    printer.name = u"Card Printer";
    printer.port = u"NET001";
    ASSERT_TRUE(qvtest::AddTestPrinter(printer));
    BYTE family[4] = {}, address[16] = {};
    EXPECT_TRUE(settings::ReadPortValue(u"Card Printer", settings::kNetworkMonitorPortsKey, u"IPv4v6", family,
                                        sizeof(family)));
    EXPECT_EQ(family[0], 1);
    EXPECT_TRUE(settings::ReadPortValue(u"Card Printer", settings::kNetworkMonitorPortsKey, u"IPaddr", address,
                                        sizeof(address)));
    const PortProperty configured = NetworkPort();
    EXPECT_EQ(std::vector<BYTE>(address, address + 16),
              std::vector<BYTE>(configured.printerAddress, configured.printerAddress + 16));
    EXPECT_FALSE(settings::ReadPortValue(u"Card Printer", settings::kUsbMonitorPortsKey, u"ScsiId", address,
                                         sizeof(address)));
    EXPECT_EQ(settings::ReadUnitValue(u"Card Printer", 8), 1);
}

// The job handed over as the bytes given, or read where the spooler keeps it: a job of several
// of the spooler's pieces, which the port's pieces cross.
class FilePortJob : public SpoolerTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Spooler, FilePortJob, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromTheSpooler" : "AsGiven"; });

TEST_P(FilePortJob, ArrivesByteForByteAndIsMarkedSent)
{
    ASSERT_NO_FATAL_FAILURE(AddFilePrinter());

    // The application's document, as the spooler keeps it.
    std::u16string printerName = u"Card Printer", document = u"Badge";
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &printer, nullptr));
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(job, 0u);
    std::vector<BYTE> data(2300000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i % 253);
    DWORD written = 0;
    for (size_t at = 0; at < data.size(); at += written) {
        const DWORD size = static_cast<DWORD>(std::min<size_t>(70001, data.size() - at));
        ASSERT_TRUE(WritePrinter(printer, data.data() + at, size, &written));
    }
    ASSERT_TRUE(EndDocPrinter(printer));

    QvClearSpoolerCalls();
    const std::vector<DWORD> pieces = {1, 4096, 65539};
    EXPECT_EQ(GetParam() ? QvSendSpooledJobToPort(u"file:", printerName, job, u"ignored", pieces, &written)
                         : QvSendJobToPort(u"file:", printerName, job, u"ignored", data, pieces, &written),
              0u);
    EXPECT_EQ(written, data.size());
    std::vector<std::filesystem::path> files = CardFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FileBytes(files[0]), data);

    std::vector<QvSpoolerCall> calls = QvSpoolerCalls();
    DWORD needed = 0;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, u"SetJob");
    EXPECT_TRUE(calls[0].asSpooler);
    GetJobW(printer, job, 1, nullptr, 0, &needed);
    std::vector<BYTE> jobInfo(std::max<DWORD>(needed, sizeof(JOB_INFO_1W)));
    if (GetParam()) {
        // Printed, the spooler's job leaves the list though its application's handle is open.
        EXPECT_FALSE(GetJobW(printer, job, 1, jobInfo.data(), needed, &needed));
    } else {
        ASSERT_TRUE(GetJobW(printer, job, 1, jobInfo.data(), needed, &needed));
        const auto* job1 = reinterpret_cast<const JOB_INFO_1W*>(jobInfo.data());
        EXPECT_EQ(std::u16string(job1->pDocument), u"Badge");
        EXPECT_NE(job1->Status & JOB_STATUS_PRINTED, 0u);
    }
    ClosePrinter(printer);
}

// The port side takes a job while the application still writes it, as a spooler that starts
// printing at once does: it is offered every byte spooled so far in the pieces it asks for, the
// rest as it comes, and an abort ends the job where it stands.
TEST_F(SpoolerTest, AJobGoesToThePortWhileItSpools)
{
    ASSERT_NO_FATAL_FAILURE(AddFilePrinter());
    constexpr size_t kPiece = 4096, kEarly = 10 * kPiece;
    std::vector<BYTE> data(kEarly + 3 * kPiece + 123);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i % 251);
    std::u16string printerName = u"Card Printer", document = u"Badge";
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &printer, nullptr));

    for (const bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "aborted" : "ended");
        for (const auto& file : CardFiles()) std::filesystem::remove(file);
        DOC_INFO_1W docInfo = {document.data(), nullptr, nullptr};
        const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&docInfo));
        ASSERT_NE(job, 0u);
        std::atomic<DWORD> result{ERROR_GEN_FAILURE};
        std::thread port([&] { result = QvSendSpooledJobToPort(u"file:", printerName, job, u"x", {kPiece}); });
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(printer, data.data(), kEarly, &written));
        // The early bytes reach the port before the job goes on.
        bool arrived = false;
        for (int wait = 0; wait < 6000 && !arrived; ++wait) {
            std::vector<std::filesystem::path> files = CardFiles();
            arrived = files.size() == 1 && std::filesystem::file_size(files[0]) == kEarly;
            if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(arrived);
        if (aborted) {
            ASSERT_TRUE(AbortPrinter(printer));
        } else {
            ASSERT_TRUE(
                WritePrinter(printer, data.data() + kEarly, static_cast<DWORD>(data.size() - kEarly), &written));
            ASSERT_TRUE(EndDocPrinter(printer));
        }
        port.join();
        EXPECT_EQ(result.load(), aborted ? static_cast<DWORD>(ERROR_PRINT_CANCELLED) : 0u);
        std::vector<std::filesystem::path> files = CardFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(FileBytes(files[0]),
                  std::vector<BYTE>(data.begin(), data.begin() + long(aborted ? kEarly : data.size())));
    }
    // A document aborted before the port side comes to it is deleted, not printed.
    for (const auto& file : CardFiles()) std::filesystem::remove(file);
    DOC_INFO_1W docInfo = {document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&docInfo));
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, data.data(), kEarly, &written));
    ASSERT_TRUE(AbortPrinter(printer));
    EXPECT_EQ(QvSendSpooledJobToPort(u"file:", printerName, job, u"x", {kPiece}),
              static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    EXPECT_TRUE(CardFiles().empty());
    ClosePrinter(printer);
}

TEST_F(SpoolerTest, RefusedWritesEndTheJob)
{
    ASSERT_NO_FATAL_FAILURE(AddUsbPrinterPort());
    // The job starts on a printer that answers.
    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
    ASSERT_TRUE(device.Attach());
    // Not a job stream: the printer port refuses it at once and for good.
    std::vector<BYTE> data(1000, 0x42);
    DWORD written = 5;
    EXPECT_EQ(QvSendJobToPort(u"USB001", u"Card Printer", 0, u"x", data, {100}, &written),
              static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(QvSendJobToPort(u"USB404", u"Card Printer", 0, u"x", data, {100}), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    // A job the spooler does not hold never reaches the port.
    EXPECT_EQ(QvSendSpooledJobToPort(u"USB001", u"Card Printer", 77, u"x", {100}, &written),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(written, 0u);
}

// The spooler finds a port's monitor by listing the monitors' ports, sizing first and filling
// after. Ports added and deleted meanwhile on other threads never make it lose one that stays.
TEST_F(SpoolerTest, PortsThatStayAreFoundWhileOthersComeAndGo)
{
    ASSERT_TRUE(qvtest::AddPackageMonitor(qvtest::kUsbMonitor));
    auto xcv = [](HANDLE handle, LPCWSTR command, std::vector<BYTE> input) {
        DWORD needed = 0, status = 99;
        return XcvDataW(handle, command, input.data(), static_cast<DWORD>(input.size()), nullptr, 0, &needed, &status)
                   ? status
                   : GetLastError();
    };
    HANDLE setup = OpenXcvThroughSpooler(u",XcvMonitor QV-4100U Port");
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(xcv(setup, u"AddPort", ConfigRecord(qv::Utf16FromUtf8("USB1" + std::to_string(k)).c_str(),
                                                      PrinterPort())),
                  0u);
    ASSERT_EQ(xcv(setup, u"AddPort", ConfigRecord(u"USB001", PrinterPort())), 0u);
    ClosePrinter(setup);

    constexpr int kChurners = 4;
    std::atomic<int> churning{kChurners};
    FaultLog faults;
    std::vector<std::thread> threads;
    for (int channel = 1; channel <= kChurners; ++channel)
        threads.emplace_back([&, channel] {
            HANDLE admin = OpenXcvThroughSpooler(u",XcvMonitor QV-4100U Port");
            for (int round = 0; round < 40; ++round) {
                std::u16string name = qv::Utf16FromUtf8("CH" + std::to_string(channel) + "_" + std::to_string(round));
                DWORD added = xcv(admin, u"AddPort", ConfigRecord(name.c_str(), PrinterPort()));
                DWORD deleted = xcv(admin, u"DeletePort", DeleteInput(name));
                if (added != 0 || deleted != 0)
                    faults.Add("churn " + std::to_string(added) + "/" + std::to_string(deleted));
            }
            ClosePrinter(admin);
            --churning;
        });
    // Several threads look the port up at once, through its transceive handle and EnumPortsW.
    for (int lister = 0; lister < 3; ++lister)
        threads.emplace_back([&] {
            for (int round = 0; churning > 0 || round < 10; ++round) {
                std::u16string portXcv = u",XcvPort USB001";
                HANDLE handle = nullptr;
                if (OpenPrinterW(portXcv.data(), &handle, nullptr))
                    ClosePrinter(handle);
                else
                    faults.Add("lookup " + std::to_string(GetLastError()));
                DWORD needed = 0, count = 0;
                EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
                std::vector<BYTE> buffer(needed);
                if (EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count))
                    CheckPrinterPortListing(buffer, count, u"USB001", faults);
                else if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                    faults.Add("enum " + std::to_string(GetLastError()));
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(faults.Report(), "");
}

TEST_F(SpoolerTest, UsbMonitorPrintsACard)
{
    ASSERT_NO_FATAL_FAILURE(AddUsbPrinterPort());
    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
    ASSERT_TRUE(device.Attach());
    CardStream card;
    card.JobHeader(2, 16).Settings({{70, 3}}).Colour().Plane(jobstream::JR_PLANE_K).PageEnd().JobEnd();
    // The spooler's pieces cut records anywhere.
    DWORD written = 0;
    EXPECT_EQ(QvSendJobToPort(u"USB001", u"Card Printer", 0, u"Badge", card.Bytes(), {65539, 4093}, &written),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(written, card.Bytes().size());
    std::vector<qvemu::CardRecord> cards = emulator.model().Cards();
    ASSERT_EQ(cards.size(), 2u);
    for (const qvemu::CardRecord& printed : cards) {
        EXPECT_TRUE(printed.ejected);
        ASSERT_EQ(printed.front.size(), 1u);
        EXPECT_EQ(printed.front[0].planes, 3);
    }
    // The printer forgets the job's owner when the job ends.
    EXPECT_EQ(emulator.model().Buffer(0x60), std::optional<qvemu::Bytes>(qvemu::Bytes(96, 0)));
}


// Another program controls a 5-copy job while its first card prints: all copies go in one
// WritePort, so the engine itself obeys. Cancelled or deleted, no further card starts and the
// job ends cancelled; paused, no further card starts until it is resumed, then all the copies
// print; restarted, the job prints again from its first copy. The first card is held at its print
// on the film until the control is in.
struct CopiesControl {
    DWORD control;
    const char* name;
};

class ControlBetweenCopies : public SpoolerTest, public ::testing::WithParamInterface<CopiesControl> {};
INSTANTIATE_TEST_SUITE_P(Spooler, ControlBetweenCopies,
                         ::testing::Values(CopiesControl{JOB_CONTROL_CANCEL, "Cancel"},
                                           CopiesControl{JOB_CONTROL_DELETE, "Delete"},
                                           CopiesControl{JOB_CONTROL_PAUSE, "Pause"},
                                           CopiesControl{JOB_CONTROL_RESTART, "Restart"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ControlBetweenCopies, TheCopiesObeyTheJobsOwner)
{
    ASSERT_NO_FATAL_FAILURE(AddUsbPrinterPort());
    qvtest::TestPrinter added;
    added.name = u"Card Printer";
    added.port = u"USB001";
    ASSERT_TRUE(qvtest::AddTestPrinter(added));
    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
    ASSERT_TRUE(device.Attach());

    std::u16string printerName = u"Card Printer", document = u"Badges";
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &printer, nullptr));
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(job, 0u);
    CardStream card;
    card.JobHeader(5, 16).Settings({{70, 3}}).Colour().Plane(jobstream::JR_PLANE_K).PageEnd().JobEnd();
    DWORD written = 0;
    std::vector<BYTE> bytes = card.Bytes();
    ASSERT_TRUE(WritePrinter(printer, bytes.data(), static_cast<DWORD>(bytes.size()), &written));
    ASSERT_TRUE(EndDocPrinter(printer));

    qvemu::PrinterFault held{qvemu::PrinterFaultKind::Busy, qvemu::CardStep::PrintOnFilm};
    held.persistent = true;
    emulator.cardFaults().Add(held);
    std::atomic<bool> over{false};
    std::atomic<DWORD> result{ERROR_GEN_FAILURE};
    std::thread port([&] {
        result = QvSendSpooledJobToPort(u"USB001", printerName, job, document, {65536});
        over = true;
    });
    auto waitFor = [](const std::function<bool()>& done) {
        for (int wait = 0; wait < 6000; ++wait) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return emulator.model().Cards().size() == 1; }));
    EXPECT_TRUE(SetJobW(printer, job, 0, nullptr, GetParam().control)) << GetLastError();
    emulator.cardFaults().Clear();

    const bool pause = GetParam().control == JOB_CONTROL_PAUSE;
    if (pause) {
        EXPECT_TRUE(waitFor([&] { return emulator.model().GetCounters().cardsPrinted == 1; }));
        // Paused, the job starts no further card for as long as the printer would take to print
        // all of them.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(emulator.model().Cards().size(), 1u) << "a paused job went on printing";
        EXPECT_FALSE(over.load());
        EXPECT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_RESUME)) << GetLastError();
    }
    port.join();
    const bool restart = GetParam().control == JOB_CONTROL_RESTART, printsAll = pause || restart;
    EXPECT_EQ(result.load(), printsAll ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_PRINT_CANCELLED));
    const std::vector<qvemu::CardRecord> cards = emulator.model().Cards();
    // Cancelled, deleted or restarted while its print waited, the card under way stops as on the
    // user's Cancel: it comes out unfinished, never as a printed card.
    EXPECT_EQ(cards.size(), pause ? 5u : restart ? 6u : 1u);
    for (const qvemu::CardRecord& printed : cards) EXPECT_TRUE(printed.ejected);
    EXPECT_EQ(emulator.model().GetCounters().cardsPrinted, printsAll ? 5u : 0u);
    // Over either way, the job has left the spooler's list.
    DWORD needed = 0;
    EXPECT_FALSE(GetJobW(printer, job, 1, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    ClosePrinter(printer);
}


// Jobs that only spool (copies 0) leave nothing behind for the next job on the port: a card
// without data records is not refused for encoders that earlier jobs' cards would have needed.
TEST_F(SpoolerTest, SpooledOnlyJobsLeaveTheNextJobAlone)
{
    ASSERT_NO_FATAL_FAILURE(AddUsbPrinterPort());
    qvemu::Emulator emulator;
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
    ASSERT_TRUE(device.Attach());
    CardStream spooled;
    spooled.JobHeader(0, 16)
        .Record(jobstream::JR_MAG_JIS, {'1', '2', '3'})
        .Record(jobstream::JR_MAG_TRACK2, {'4', '5'})
        .Colour()
        .PageEnd()
        .Colour()
        .PageEnd()
        .JobEnd();
    for (int job = 0; job < 3; ++job)
        EXPECT_EQ(QvSendJobToPort(u"USB001", u"Card Printer", 0, u"Spooled", spooled.Bytes(), {65536}),
                  static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(emulator.model().Cards().empty());
    CardStream card;
    card.JobHeader(1, 16).Settings({{72, 3}}).Plane(jobstream::JR_PLANE_1).PageEnd().JobEnd();
    EXPECT_EQ(QvSendJobToPort(u"USB001", u"Card Printer", 0, u"Badge", card.Bytes(), {65536}),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<qvemu::CardRecord> cards = emulator.model().Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
}

}  // namespace
}  // namespace pmtest
