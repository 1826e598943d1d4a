// The USB monitor's engine end to end: whole jobs through the job path to an emulated printer on
// the simulated bus, read back from the printer's transcript and card records.
#include <gtest/gtest.h>

#include "card_shapes.h"
#include "engine_fixture.h"
#include "qvemu/usb_bus_device.h"

namespace pmtest {
namespace {

using namespace jobstream;
using Steps = std::vector<std::string>;

class UsbEngineTest : public EnginePortTest {
protected:
    UsbEngineTest() : EnginePortTest(false) {}
    void SetUp() override
    {
        ASSERT_TRUE(device_.Attach());
        PortProperty property = {};
        property.usbAdapter = 0;
        property.usbTarget = 0;
        AddPrinterPort(property);
        model().SetRibbonKind(5);
        model().SetSequenceChecks(true);
    }
    qvemu::PrinterModel& model() { return emulator_.model(); }
    EngineRig Rig()
    {
        return {emulator_, errors(), [this](const CardStream& stream) { return Print(stream); }};
    }
    qvemu::Recorder& recorder() { return emulator_.recorder(); }

    qvemu::Emulator emulator_;
    qvemu::UsbBusDevice device_{emulator_, qvemu::PrinterIdentity(0)};
};

std::vector<BYTE> OwnerBytes(const std::u16string& user, const std::u16string& document)
{
    std::vector<BYTE> record(96, 0);
    for (size_t i = 0; i < user.size() && i < 16; ++i) record[2 * i] = BYTE(user[i]), record[2 * i + 1] = BYTE(user[i] >> 8);
    for (size_t i = 0; i < document.size() && i < 32; ++i)
        record[32 + 2 * i] = BYTE(document[i]), record[33 + 2 * i] = BYTE(document[i] >> 8);
    return record;
}

TEST_F(UsbEngineTest, OneSidedColourCard)
{
    CardStream s;
    s.JobHeader(1, 16).Settings({{70, 3}, {200, 1}, {73, 9}}).Colour().Plane(JR_PLANE_K).PageEnd().JobEnd();
    ASSERT_TRUE(Print(s, u"Member card"));
    std::vector<qvemu::RecordedCommand> commands = CardCommands(recorder());
    EXPECT_EQ(StepNames(commands), (Steps{"property", "owner", "status", "property", "settings", "load", "image",
                                          "image", "image", "image", "print", "retransfer+eject", "owner"}));
    WCHAR user[257];
    DWORD chars = 257;
    ASSERT_TRUE(GetUserNameW(user, &chars));
    EXPECT_EQ(commands[1].data, OwnerBytes(user, u"Member card"));
    EXPECT_EQ(commands.back().data, std::vector<BYTE>(96, 0));
    const std::vector<BYTE> page = {0x2B, 0x16, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0xFF,
                                    0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(commands[4].data, page);

    std::vector<qvemu::RecordedPlane> planes = recorder().Planes();
    ASSERT_EQ(planes.size(), 4u);
    const BYTE types[] = {3, 2, 1, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(planes[i].plane, types[i]);
        EXPECT_EQ(planes[i].data.size(), kPlaneBytes);
    }
    std::vector<qvemu::CardRecord> cards = model().Cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].ejected);
    ASSERT_EQ(cards[0].front.size(), 1u);
    EXPECT_EQ(cards[0].front[0].planes, 3);
    EXPECT_TRUE(cards[0].back.empty());
}

TEST_F(UsbEngineTest, CardShapes) { RunCardShapes(Rig(), {"property", "owner"}, {"owner"}); }

class UsbFaultTest : public UsbEngineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UsbFaultTest, EndsInARetryOrAnHonestFailure) { RunFaultCase(Rig(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, UsbFaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::to_string(info.index); });

TEST_F(UsbEngineTest, JobStartWithoutAPrinter)
{
    device_.Detach();
    errors().answers = {kAnswerRetry, kAnswerDeleted};
    EXPECT_FALSE(Print(FaultedCard()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    EXPECT_EQ(errors().reports, (std::vector<ReportedError>{{kContextJob, kCodePrinterNotFound},
                                                            {kContextJob, kCodePrinterNotFound}}));
    EXPECT_EQ(plugIns().endCodes, std::vector<EngineCode>{kCodePrinterNotFound});

    // Back on the bus, a busy owner write is written again until the printer takes it.
    ASSERT_TRUE(device_.Attach());
    qvemu::PrinterFault busy{qvemu::PrinterFaultKind::Busy};
    busy.step = qvemu::CardStep::OwnerWrite;
    busy.count = 3;
    emulator_.cardFaults().Add(busy);
    errors() = ScriptedErrors();
    EXPECT_TRUE(Print(FaultedCard()));
    EXPECT_TRUE(errors().reports.empty());
    EXPECT_EQ(recorder().Commands(qvemu::CardStep::OwnerWrite).size(), 3u + 2u);
}

TEST_F(UsbEngineTest, PrinterStates) { RunPrinterStates(Rig()); }

TEST_F(UsbEngineTest, UvGivesWay) { RunUvGivesWay(Rig()); }

TEST_F(UsbEngineTest, CardChecks) { RunCardChecks(Rig()); }

TEST_F(UsbEngineTest, EncodingStationOrder) { RunStationOrder(Rig(), plugIns()); }

}  // namespace
}  // namespace pmtest
