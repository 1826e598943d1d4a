// The end-to-end cases both monitors' engines pass alike, declared once: each is a test of its
// own, under the same name, on the fixture of the monitor at hand. The fixture offers Rig() and
// plugIns() (see EnginePortTest).
#pragma once

#include <gtest/gtest.h>

#include "card_shapes.h"
#include "plugin_cases.h"

// Expands to one TEST_F for each shared end-to-end case, so a monitor's test file gets the whole
// set by naming its fixture once, after the fixture class is defined. Most bodies only pass Rig()
// to a Run function. The station-order case also takes the fixture's plugIns(), while the last
// four build a local PlugInRig over Rig() that lives for that test and hides the fixture's method
// of the same name. Using the macro twice for one fixture would define the same tests twice.
// Inside it a line comment would swallow the lines spliced on after it.
#define PMTEST_SHARED_ENGINE_CASES(Fixture)                                         \
    TEST_F(Fixture, PrinterStates) { RunPrinterStates(Rig()); }                     \
                                                                                    \
    TEST_F(Fixture, LeftoversOfEndedJobs) { RunLeftoversOfEndedJobs(Rig()); }       \
                                                                                    \
    TEST_F(Fixture, SpooledOnlyJobs) { RunSpooledOnlyJobs(Rig()); }                 \
                                                                                    \
    TEST_F(Fixture, UvGivesWay) { RunUvGivesWay(Rig()); }                           \
                                                                                    \
    TEST_F(Fixture, CardChecks) { RunCardChecks(Rig()); }                           \
                                                                                    \
    TEST_F(Fixture, EncodingStationOrder) { RunStationOrder(Rig(), plugIns()); }    \
                                                                                    \
    TEST_F(Fixture, PlugInsAtTheirStations)                                         \
    {                                                                               \
        PlugInRig plugIns(Rig());                                                   \
        RunPlugInStations(plugIns);                                                 \
    }                                                                               \
                                                                                    \
    TEST_F(Fixture, PlugInAnswers)                                                  \
    {                                                                               \
        PlugInRig plugIns(Rig());                                                   \
        RunPlugInAnswers(plugIns);                                                  \
    }                                                                               \
                                                                                    \
    TEST_F(Fixture, MagControlExchange)                                             \
    {                                                                               \
        PlugInRig plugIns(Rig());                                                   \
        RunMagControlExchange(plugIns);                                             \
    }                                                                               \
                                                                                    \
    TEST_F(Fixture, MagRecords)                                                     \
    {                                                                               \
        PlugInRig plugIns(Rig());                                                   \
        RunMagRecords(plugIns.rig());                                               \
    }
