// Page composition: what a composed page writes. Every composed page begins with its printer
// setting list, then the planes that plane separation makes of it.
#include "composition.h"
#include "pdev.h"

namespace render {

namespace {

constexpr BYTE kPrinterDefault = 255;

struct TuningEntry {
    BYTE code;
    BYTE settings::PrinterTuning::*field;
    bool invert;  // the printer counts these speeds the other way round
};

const TuningEntry kTuningEntries[] = {
    {'H', &settings::PrinterTuning::ymc_level, false},  {'F', &settings::PrinterTuning::k_level, false},
    {'J', &settings::PrinterTuning::sp1_level, false},  {'K', &settings::PrinterTuning::sp2_level, false},
    {'G', &settings::PrinterTuning::k_fine, false},     {'U', &settings::PrinterTuning::mg_print, false},
    {'V', &settings::PrinterTuning::rt_standby, false}, {'_', &settings::PrinterTuning::back_cool, false},
    {'L', &settings::PrinterTuning::rt_temp, false},    {'M', &settings::PrinterTuning::rt_speedA, true},
    {'N', &settings::PrinterTuning::rt_speedB, true},   {']', &settings::PrinterTuning::uv_speedA, false},
    {'^', &settings::PrinterTuning::uv_speedB, false},  {'O', &settings::PrinterTuning::cd_temp, false},
    {'P', &settings::PrinterTuning::cd_speed, false},
};

}  // namespace

int BuildSettingList(const settings::WorkingCopy& copy, jobstream::SettingEntry entries[jobstream::kMaxSettingEntries])
{
    const settings::CardDevMode& dm = copy.devmode;
    int count = 0;
    auto add = [&](BYTE code, BYTE value) { entries[count++] = {code, 2, 1, value}; };

    if (dm.side != 0 && dm.tuning.flag == 1) {
        for (const TuningEntry& entry : kTuningEntries) {
            BYTE value = dm.tuning.*entry.field;
            if (value == kPrinterDefault) continue;
            add(entry.code, entry.invert ? static_cast<BYTE>(5 - value) : value);
        }
    }
    if (dm.magnetic != 0) {
        if (dm.encode.retry != kPrinterDefault) add('(', dm.encode.retry);
        if (dm.encode.coercivity != kPrinterDefault) {
            if (dm.units.mg_iso != 0)
                add('*', dm.encode.coercivity);
            else if (dm.units.ms_jis != 0)
                add(')', dm.encode.coercivity);
        }
        if (dm.encode.security != 0) add(0xF0, dm.encode.security);
        if (dm.encode.sequence != 1) add(0xF1, dm.encode.sequence);
    }
    if ((dm.magnetic != 0 || dm.IC != 0) && dm.encode.wait != 0) add(0xF2, dm.encode.wait);
    if (dm.units.laminateMode != kPrinterDefault && dm.units.laminate != 0) add(0xC8, dm.units.laminateMode);
    return count;
}

void ComposePage(CardPdev& pdev)
{
    // The setting list comes first among the page's records; plane separation writes it.
    SeparatePlanes(pdev);
}

}  // namespace render
