// A port monitor's own card engine, whole jobs through StartDocPort, WritePort and EndDocPort, to
// an emulated printer whose answers the input spoils: printer errors and busy states with any
// sense at any card step, and faults of the way to the printer (USB status wrappers and stalls;
// network replies split, held back, stale or cut off). Built once per monitor (QV_FUZZ_NET: the
// TCP/IP monitor over a loopback address; else the USB monitor on the simulated bus). The error
// procedure and the plug-ins answer from the input too. Whatever comes, the job ends: its printer
// port is ready for the next one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "card_stream.h"
#include "engine_doubles.h"
#include "fuzz_support.h"
#include "qvemu/emulator.h"
#include "qvspooler.h"
#ifdef QV_FUZZ_NET
#include "qvemu/net_front.h"
#include "test_peers.h"
#else
#include "qvemu/usb_bus_device.h"
#endif

namespace {

using namespace jobstream;
using pmtest::CardStream;

constexpr size_t kRecordBytes = 6;
constexpr size_t kMaxFaults = 16;

MonitorPort* port = nullptr;
pmtest::InstalledDoubles* doubles = nullptr;
#ifdef QV_FUZZ_NET
std::string printerAddress;
#endif

// The cards a job may hold: the shapes whose steps differ (sides, planes, encoding, UV, a
// spool file the driver could not read, two cards).
std::vector<BYTE> Job(uint8_t selector)
{
    CardStream s;
    switch (selector % 8) {
    case 0: s.JobHeader(1, 16).Settings({{70, 3}, {200, 1}}).Colour().Plane(JR_PLANE_K).PageEnd().JobEnd(); break;
    case 1:
        s.JobHeader(1, 32).Colour().PageEnd().Settings({{73, 9}}).Plane(JR_PLANE_K).PageEnd().JobEnd();
        break;
    case 2: s.JobHeader(1, 16, 2).Record(JR_MAG_TRACK2, {'1', '2', '3'}).Plane(JR_PLANE_K).PageEnd().JobEnd(); break;
    case 3: s.JobHeader(1, 16, 0, 0x30).Record(JR_IC0_DATA, {1, 2}).Record(JR_IC1_DATA, {3}).Plane(JR_PLANE_K).PageEnd().JobEnd(); break;
    case 4: s.JobHeader(1, 16).Plane(JR_PLANE_K).Uv(0, 2).PageEnd().JobEnd(); break;
    case 5: {
        FileErrorPayload error = {};
        error.code = 0xEFFFD000u;
        const std::u16string path = u"C:\\Users\\operator\\tables\\front.csv";
        std::copy(path.begin(), path.end(), error.path);
        std::vector<BYTE> payload(sizeof(error));
        std::memcpy(payload.data(), &error, sizeof(error));
        s.JobHeader(1, 16).Record(JR_FILE_ERROR, payload).Colour().PageEnd().JobEnd();
        break;
    }
    case 6: s.JobHeader(2, 16).Plane(JR_PLANE_K).PageEnd().JobEnd(); break;
    default: s.JobHeader(1, 0, 2).Record(JR_MAG_TRACK2, {'9'}).PageEnd().JobEnd(); break;
    }
    return s.Bytes();
}

// A fault record: kind, card step, sense key, ASC, ASCQ, then the commands let through (low
// three bits) and whether the command acts before it answers (bit 3).
void AddFault(qvemu::Emulator& emulator, const uint8_t* record, void* front)
{
    const uint8_t kind = record[0] % 8;
    const auto step = static_cast<qvemu::CardStep>(record[1] % (static_cast<int>(qvemu::CardStep::Magnetic) + 1));
    if (kind < 7) {
        // Errors may stay; busy states pass, since a printer busy for good is waited for ten
        // minutes before anyone hears of it.
        qvemu::PrinterFault fault{kind < 5 ? qvemu::PrinterFaultKind::Error : qvemu::PrinterFaultKind::Busy};
        fault.step = step;
        fault.sense = {record[2], record[3], record[4]};
        fault.skip = record[5] & 7;
        fault.executeFirst = (record[5] & 8) != 0;
        fault.count = 1 + (record[5] >> 4) % 3;
        fault.persistent = kind == 4;
        emulator.cardFaults().Add(fault);
        return;
    }
#ifdef QV_FUZZ_NET
    static constexpr qvemu::NetFaultKind kKinds[] = {qvemu::NetFaultKind::SplitReply, qvemu::NetFaultKind::CoalesceReplies,
                                                     qvemu::NetFaultKind::StaleSequence,
                                                     qvemu::NetFaultKind::CloseConnection};
    qvemu::NetFault fault{kKinds[record[2] % 4]};
    fault.request = record[3] % 2 == 0 ? -1 : (0xF0 | (record[3] >> 7)) << 8 | record[4];
    static_cast<qvemu::NetFront*>(front)->AddFault(fault);
#else
    (void)front;
    // Faults of the way that end without waiting for a time-out.
    static constexpr qvemu::UsbFaultKind kKinds[] = {
        qvemu::UsbFaultKind::CswInsteadOfData, qvemu::UsbFaultKind::StaleTagCsw,      qvemu::UsbFaultKind::StallData,
        qvemu::UsbFaultKind::StallStatus,      qvemu::UsbFaultKind::FailRequestSense, qvemu::UsbFaultKind::Busy,
        qvemu::UsbFaultKind::CheckCondition,
    };
    qvemu::UsbFault fault{kKinds[record[2] % 7]};
    fault.opcode = record[3] % 2 == 0 ? -1 : record[4];
    fault.count = 1 + record[5] % 3;
    fault.sense[0] = record[3] >> 4;
    emulator.usbFaults().Add(fault);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qvfuzz::InitProcess(*argv);
    PmProcessAttach();
    HANDLE monitor = nullptr;
    QV_FUZZ_EXPECT(PmInitialize(QvMonitorInit(kPmNames.monitorName), &monitor) != nullptr);
    PortProperty property = {};
    property.portType = PM_PORT_PRINTER;
#ifdef QV_FUZZ_NET
    printerAddress = nettest::NextLoopbackAddress();
    const auto address = nettest::AddressBytes(printerAddress);
    std::copy(address.begin(), address.begin() + 4, property.printerAddress);
#endif
    port = PmNewPort(static_cast<MonitorPort*>(monitor), u"QV1:", &property);
    QV_FUZZ_EXPECT(PmAppendPort(static_cast<MonitorPort*>(monitor), port));
    // The monitor's own transport stays; the error procedure and plug-ins are scripted.
    doubles = new pmtest::InstalledDoubles(false);
    return 0;
}

// Byte 0 picks the job; byte 1 the error procedure's first answers (two bits each: retry,
// deleted, carry on) and the end notification's; then fault records of six bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // A fresh printer for each input: no card or fault of the last one is left in it.
    qvemu::Emulator emulator;
    emulator.model().SetRibbonKind(5);
#ifdef QV_FUZZ_NET
    qvemu::NetFrontConfig config;
    config.ipv4 = printerAddress;
    qvemu::NetFront front(emulator, config);
    QV_FUZZ_EXPECT(front.Start());
    void* frontOf = &front;
#else
    qvemu::UsbBusDevice device(emulator, qvemu::PrinterIdentity(0));
    QV_FUZZ_EXPECT(device.Attach());
    void* frontOf = nullptr;
#endif
    const size_t faults = std::min((size - 2) / kRecordBytes, kMaxFaults);
    for (size_t i = 0; i < faults; ++i) AddFault(emulator, data + 2 + i * kRecordBytes, frontOf);

    doubles->errors = pmtest::ScriptedErrors();
    doubles->plugIns = pmtest::ScriptedPlugIns();
    static constexpr int kAnswers[] = {kAnswerRetry, kAnswerDeleted, kAnswerCarryOn, kAnswerRetry};
    for (int i = 0; i < 3; ++i) doubles->errors.answers.push_back(kAnswers[data[1] >> (2 * i) & 3]);
    if ((data[1] & 0x40) != 0) doubles->plugIns.endAnswers.push_back(data[1] >> 7);

    std::u16string document = u"Card";
    DOC_INFO_1W info = {document.data(), nullptr, nullptr};
    if (PmStartDocPort(port, const_cast<LPWSTR>(u"QV-4100"), 0, 1, reinterpret_cast<LPBYTE>(&info))) {
        std::vector<BYTE> job = Job(data[0]);
        DWORD written = 0;
        PmWritePort(port, job.data(), static_cast<DWORD>(job.size()), &written);
        QV_FUZZ_EXPECT(written <= job.size());
        QV_FUZZ_EXPECT(PmEndDocPort(port));
    }
#ifdef QV_FUZZ_NET
    front.Stop();
#else
    device.Detach();
#endif
    return 0;
}
