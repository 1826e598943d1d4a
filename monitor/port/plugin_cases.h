// The monitor plug-ins end to end, the same on both transports: the plug-in fixtures installed in
// the system folder answer from their scripts and log every call; the engine's own plug-in calls
// take the place of the doubles.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "alerts.h"
#include "card_shapes.h"
#include "qvplat/sysroot.h"
#include "sysroot_fixture.h"

PmPlugInCalls& PmMonitorPlugIns();

namespace pmtest {

class PlugInRig {
public:
    explicit PlugInRig(EngineRig rig) : rig_(rig)
    {
        namespace fs = std::filesystem;
        const char* family = PmMonitorAlertSide().kind == PmMonitorKind::Network ? "ZNT26" : "ZNT25";
        fs::path system = qvplat::HostPath(u"C:\\Windows\\System32");
        fs::create_directories(system);
        for (const char* role : {"EX", "ST", "IC0", "IC1", "MG"}) {
            std::string name = std::string(family) + role + ".so";
            fs::copy_file(fs::path(qvtest::BinDir()) / name, system / name, fs::copy_options::overwrite_existing);
        }
        fs::create_directories(qvplat::HostPath(u"C:\\QvTest"));
        Script({});
        PmEngine().plugIns = &PmMonitorPlugIns();
    }
    // Sets the scripts (and clears the call counts and the log).
    void Script(const std::map<std::string, std::string>& script)
    {
        for (const char* role : {"EX", "ST", "IC0", "IC1", "MG"}) {
            SetVariable(std::string("QV_PLUGIN_") + role, "");
            SetVariable(std::string("QV_PLUGIN_") + role + "_CALLS", "");
        }
        SetVariable("QV_PLUGIN_MG_REQUESTS", "");
        for (const auto& [name, value] : script) SetVariable(name, value);
        SetVariable("QV_PLUGIN_LOG", "C:\\QvTest\\plugins.log");
        std::filesystem::remove(qvplat::HostPath(u"C:\\QvTest\\plugins.log"));
    }
    std::vector<std::string> Log() const
    {
        std::ifstream in(qvplat::HostPath(u"C:\\QvTest\\plugins.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The log lines of one role, each cut to its call number and what follows `field`.
    std::vector<std::string> Calls(const std::string& role) const
    {
        std::vector<std::string> calls;
        for (const std::string& line : Log())
            if (line.rfind(role + " call=", 0) == 0) calls.push_back(line);
        return calls;
    }
    EngineRig& rig() { return rig_; }

private:
    static void SetVariable(const std::string& name, const std::string& value)
    {
        std::u16string wideName(name.begin(), name.end()), wideValue(value.begin(), value.end());
        SetEnvironmentVariableW(wideName.c_str(), value.empty() ? nullptr : wideValue.c_str());
    }
    EngineRig rig_;
};

inline CardStream EncodedCard(BYTE magneticFirst, BYTE copies = 1)
{
    using namespace jobstream;
    CardStream s;
    s.JobHeader(copies, 16, 2, 0x30)
        .Settings({{0xF1, magneticFirst}, {0xF2, 1}})
        .Record(JR_USER_DATA, {'u', 's', 'e', 'r'})
        .Record(JR_IC0_DATA, {'c', 'l'})
        .Record(JR_IC1_DATA, {'c', 't'})
        .Record(JR_MAG_TRACK2, {'1', '2', '3'})
        .Colour()
        .PageEnd()
        .JobEnd();
    return s;
}

// The encoders in the stations' order, the user program before the card and the end notification
// after every card.
inline void RunPlugInStations(PlugInRig& plugIns)
{
    qvemu::PrinterModel& model = plugIns.rig().emulator.model();
    struct Case {
        BYTE magneticFirst;
        std::vector<uint8_t> places;
        std::vector<std::string> roles;
    };
    const Case kCases[] = {{0, {2, 1, 3, 0}, {"EX", "IC0", "IC1", "ST"}}, {4, {3, 2, 1, 0}, {"EX", "IC0", "IC1", "ST"}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.magneticFirst));
        plugIns.Script({});
        uint32_t writes = model.GetCounters().magneticWrites;
        ASSERT_TRUE(plugIns.rig().print(EncodedCard(c.magneticFirst, 2)));
        EXPECT_TRUE(plugIns.rig().errors.reports.empty());
        std::vector<qvemu::CardRecord> cards = model.Cards();
        ASSERT_GE(cards.size(), 2u);
        EXPECT_EQ(cards[cards.size() - 2].places, c.places);
        EXPECT_EQ(cards.back().places, c.places);
        EXPECT_EQ(model.GetCounters().magneticWrites, writes + 2);
        std::vector<std::string> roles;
        for (const std::string& line : plugIns.Log()) roles.push_back(line.substr(0, line.find(' ')));
        std::vector<std::string> twice = c.roles;
        twice.insert(twice.end(), c.roles.begin(), c.roles.end());
        EXPECT_EQ(roles, twice);
        std::vector<std::string> ends = plugIns.Calls("ST");
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_NE(ends[1].find("code=00000000"), std::string::npos) << ends[1];
        std::vector<std::string> chips = plugIns.Calls("IC0");
        ASSERT_EQ(chips.size(), 2u);
        EXPECT_NE(chips[0].find("data=cl status=0"), std::string::npos) << chips[0];
        EXPECT_NE(plugIns.Calls("EX")[0].find("data=user status=0"), std::string::npos);
    }
}

// 4097 runs the card again, 4098 stops the job; a missing library is reported, but not for the
// end notification.
inline void RunPlugInAnswers(PlugInRig& plugIns)
{
    qvemu::PrinterModel& model = plugIns.rig().emulator.model();
    for (const char* role : {"EX", "IC0", "IC1"}) {
        SCOPED_TRACE(role);
        const std::string variable = std::string("QV_PLUGIN_") + role;
        // Run again, then go on: the plug-in is asked once more and the card printed.
        plugIns.Script({{variable, "4097"}});
        size_t before = model.Cards().size();
        plugIns.rig().errors = ScriptedErrors();
        ASSERT_TRUE(plugIns.rig().print(EncodedCard(0)));
        EXPECT_EQ(plugIns.Calls(role).size(), 2u);
        EXPECT_TRUE(plugIns.rig().errors.reports.empty());
        EXPECT_TRUE(model.Cards().back().ejected);
        EXPECT_GT(model.Cards().size(), before);

        plugIns.Script({{variable, "4098"}});
        EXPECT_FALSE(plugIns.rig().print(EncodedCard(0)));
        EXPECT_EQ(plugIns.Calls(role).size(), 1u);
        EXPECT_TRUE(plugIns.rig().errors.reports.empty());

        // Any other result is the plug-in's failure, reported.
        plugIns.Script({{variable, "7"}});
        plugIns.rig().errors.answers = {kAnswerDeleted};
        EXPECT_FALSE(plugIns.rig().print(EncodedCard(0)));
        const EngineCode failed = std::string(role) == "EX"    ? EngineCodeOf(0xEFFFFBFDu)
                                  : std::string(role) == "IC0" ? EngineCodeOf(0xEFFFFCFDu)
                                                               : EngineCodeOf(0xEFFFFDFDu);
        EXPECT_EQ(plugIns.rig().errors.reports,
                  (std::vector<ReportedError>{{std::string(role) == "EX" ? kContextJob : kContextEncode, failed}}));
    }
    // The end notification decides only for a card that failed with a code: 4097 runs it again,
    // 4098 stops the job, anything else leaves it to the user.
    const qvemu::Sense ribbonOut = qvemu::senses::kRibbonOut;
    const EngineCode ribbonOutCode = EngineCodeOf(0xFEBD4E00u);
    struct EndCase {
        const char* results;
        BOOL printed;
        size_t calls;
        std::vector<ReportedError> reports;
    };
    const EndCase kEndCases[] = {{"4097", TRUE, 2, {}}, {"4098", FALSE, 1, {}}, {"7", FALSE, 1, {{kContextPrint, ribbonOutCode}}}};
    for (const EndCase& c : kEndCases) {
        SCOPED_TRACE(c.results);
        plugIns.Script({{"QV_PLUGIN_ST", c.results}});
        plugIns.rig().errors = ScriptedErrors();
        plugIns.rig().errors.answers = {kAnswerDeleted};
        qvemu::PrinterFault fault{qvemu::PrinterFaultKind::Error};
        fault.step = qvemu::CardStep::PrintOnFilm;
        fault.sense = ribbonOut;
        plugIns.rig().emulator.cardFaults().Add(fault);
        EXPECT_EQ(plugIns.rig().print(EncodedCard(0)), c.printed);
        EXPECT_EQ(plugIns.Calls("ST").size(), c.calls);
        EXPECT_EQ(plugIns.rig().errors.reports, c.reports);
        plugIns.rig().emulator.cardFaults().Clear();
    }
    // Missing libraries.
    namespace fs = std::filesystem;
    const char* family = PmMonitorAlertSide().kind == PmMonitorKind::Network ? "ZNT26" : "ZNT25";
    fs::path system = qvplat::HostPath(u"C:\\Windows\\System32");
    for (const char* role : {"ST", "IC1"}) fs::remove(system / (std::string(family) + role + ".so"));
    plugIns.Script({});
    plugIns.rig().errors = ScriptedErrors();
    plugIns.rig().errors.answers = {kAnswerDeleted};
    EXPECT_FALSE(plugIns.rig().print(EncodedCard(0)));
    EXPECT_EQ(plugIns.rig().errors.reports,
              (std::vector<ReportedError>{{kContextEncode, EngineCodeOf(0xEFFFFDFFu)}}));
}

// A magnetic-control exchange that writes tracks and reads them back through the printer.
inline void RunMagControlExchange(PlugInRig& plugIns)
{
    using namespace jobstream;
    plugIns.Script({{"QV_PLUGIN_MG_REQUESTS", "W2:12345;R2:10;W1=A8:ABC;R1=A8:2;R3:4;R1=B4:5"}});
    CardStream s;
    s.JobHeader(1, 16, 2, 0)
        .Record(JR_MAG_CONTROL, {'m', 'g'})
        .Colour()
        .PageEnd()
        .JobEnd();
    ASSERT_TRUE(plugIns.rig().print(s));
    EXPECT_TRUE(plugIns.rig().errors.reports.empty());
    std::vector<std::string> log = plugIns.Log();
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    ASSERT_EQ(log.size(), 8u) << all;
    EXPECT_NE(log[0].find("MG call=1"), std::string::npos);
    EXPECT_NE(log[0].find("payload=mg"), std::string::npos);
    EXPECT_EQ(log[1], "MG result W2 length=5");
    // Fewer characters than the buffer: the rest of the buffer is cleared.
    EXPECT_EQ(log[2], "MG result R2 length=5 data=12345 buffer=31323334350000000000");
    EXPECT_EQ(log[3], "MG result W1 length=3");
    EXPECT_EQ(log[4], "MG result R1 length=2 data=AB buffer=4142");
    EXPECT_EQ(log[5], "MG result R3 length=0 buffer=23232323") << "nothing on track 3";
    EXPECT_EQ(log[6], "MG result R1 length=" + std::to_string(INT32(0xEFFFFAFBu)) + " buffer=2323232323")
        << "a track code of another track is refused without a printer command";
    EXPECT_EQ(log[7].substr(0, 10), "ST call=1 ");
}

// Of two records of track 1 only the later is written, with its own code; the JIS stripe goes
// in a command of its own.
inline void RunMagRecords(EngineRig rig)
{
    using namespace jobstream;
    CardStream s;
    s.JobHeader(1, 16, 2, 0)
        .Record(JR_MAG_TRACK1, {'O', 'L', 'D'})
        .Record(JR_MAG_TRACK1_C, {'N', 'E', 'W'})
        .Record(JR_MAG_TRACK3, {'9', '8'})
        .Colour()
        .PageEnd()
        .JobEnd();
    qvemu::PrinterModel& model = rig.emulator.model();
    uint32_t writes = model.GetCounters().magneticWrites;
    ASSERT_TRUE(rig.print(s));
    EXPECT_TRUE(rig.errors.reports.empty());
    EXPECT_EQ(model.GetCounters().magneticWrites, writes + 1) << "all tracks in one command";
    EXPECT_TRUE(model.MagneticTrack(0x16).empty() && model.MagneticTrack(0xA6).empty());
    EXPECT_FALSE(model.MagneticTrack(0x18).empty() && model.MagneticTrack(0xA8).empty());
    EXPECT_FALSE(model.MagneticTrack(0x34).empty() && model.MagneticTrack(0xC4).empty());
}

}  // namespace pmtest
