// Printer profiles: the settings of the property pages saved to and loaded from an INI file.
// One walk over the keys serves both directions, so the saved keys and the loaded ones cannot
// drift apart; loading reads every key, checks every value, and applies the file only when all
// of them are acceptable.
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "commdlg.h"
#include "res/resource.h"
#include "uisession.h"

namespace ui {
namespace {

// Both counts tie arrays in Profile to lists spelled out further down: kUnits to unitKeys in Walk
// and to UnitField, kTunings to the tunings table in Walk and to TuningByte. A new entry has to
// take the same index in each of them, or a key would be saved from one field and loaded into
// another.
constexpr int kUnits = 8, kTunings = 15;

// The profile's values as numbers and texts, in the form the file holds them (brightness plus
// 100, the look-up-table index 100 for none ...).
struct Profile {
    LONG units[kUnits];
    LONG card, orientation, copies, loadR;
    LONG side, bFirst, mode[2], kMode[2], rotate[2], ksec[2], ksecValue[2];
    LONG magnetic, ic, retry, inlineMethod, coercivity, security, sequence, wait;
    LONG laminate;
    // Each row of area holds in-use, left, top, width, height, plane and side, in that order.
    // Width and height travel under the keys right_ and bottom_, so area 0 at left 100 and 50 wide
    // is saved as right_0=50, not 150.
    LONG areaFlag, area[settings::kPrintAreas][7], a0, a1[3];
    LONG colorFlag, brightness, contrast, gamma[3], hue[3];
    LONG lutFlag, lutIndex;
    WCHAR lutName[settings::kLutEntries][settings::kShortText], lutFile[settings::kLutEntries][settings::kPathText];
    LONG dither;
    LONG uvMode[2], uvText[2], position[2], backcolor[2], print;
    LONG uvRc[settings::kUvImages], uvLeft[settings::kUvImages], uvTop[settings::kUvImages], uvSide[settings::kUvImages];
    WCHAR uvName[settings::kUvImages][settings::kShortText], uvFile[settings::kUvImages][settings::kPathText];
    LONG positionMenu;
    LONG tuningFlag, tuning[kTunings];
    const WCHAR* copiesText;  // saving: the copies as the Setup page's field shows them
};

using Accept = std::function<bool(LONG)>;
// Both ends belong to the range: Range(1, 999) takes 1 and 999 and refuses 0 and 1000.
Accept Range(LONG low, LONG high)
{
    return [=](LONG v) { return v >= low && v <= high; };
}
Accept OneOf(std::initializer_list<LONG> values)
{
    // The values are copied into a vector that the lambda then owns, because the array behind an
    // initializer_list is gone once the call's full expression ends, while the Accept may be kept
    // and called later, as bit in Walk is.
    std::vector<LONG> list(values);
    return [list](LONG v) { return std::find(list.begin(), list.end(), v) != list.end(); };
}
Accept ZeroOrBit(LONG bit)
{
    // Only the one bit is tested, so other bits may accompany it: with bit 0x10, the values 0, 16
    // and 48 pass, while 32 is refused because it is neither zero nor carries the bit.
    return [=](LONG v) { return v == 0 || (v & bit) != 0; };
}
const Accept kAny = [](LONG) { return true; };

// Saving writes each key; loading reads it (with its default) and checks it.
class KeyWalk {
public:
    KeyWalk(LPCWSTR file, bool saving) : file_(file), saving_(saving) {}
    bool Saving() const { return saving_; }
    bool Failed() const { return failed_; }
    bool Invalid() const { return invalid_; }
    // For rules that span several keys, which an Accept cannot see because it is handed one value
    // at a time.
    void MarkInvalid() { invalid_ = true; }

    // Saving writes the value as decimal text without consulting accept; the checks belong to
    // loading. Loading stores the number even when accept refuses it and only raises invalid_, so
    // the walk runs to its end and the caller must ask Invalid() before using any value. A missing
    // key yields the fallback, which has to pass accept too.
    void Int(LPCWSTR section, LPCWSTR key, LONG& value, LONG fallback, const Accept& accept)
    {
        if (saving_) {
            WCHAR text[32];
            FormatText(text, u"%ld", static_cast<long>(value));
            Write(section, key, text);
            return;
        }
        value = static_cast<INT>(GetPrivateProfileIntW(section, key, fallback, file_));
        if (!accept(value)) invalid_ = true;
    }
    // Saving needs a terminated text, which CopyText guarantees for the arrays of Profile. Loading
    // cuts a longer text to chars - 1 characters plus the terminator, and a missing key gives an
    // empty text. Texts are not checked, so they never make a file invalid.
    void Text(LPCWSTR section, LPCWSTR key, WCHAR* text, DWORD chars)
    {
        if (saving_) {
            Write(section, key, text);
        } else {
            GetPrivateProfileStringW(section, key, u"", text, chars, file_);
        }
    }
    // A key that saving writes from a text of its own.
    void Write(LPCWSTR section, LPCWSTR key, LPCWSTR text)
    {
        // The first failure is remembered and stops later writes, so Walk needs no check after
        // each key and SaveProfile asks Failed() once at the end. While loading, this call does
        // nothing.
        if (saving_ && !failed_ && !WritePrivateProfileStringW(section, key, text, file_)) failed_ = true;
    }

private:
    LPCWSTR file_;
    bool saving_;
    bool failed_ = false;
    bool invalid_ = false;
};

// The one list of sections, keys, defaults and limits. In saving mode the values flow from p to
// the file, in loading mode from the file into p. When loading, p must be zeroed beforehand,
// because the details of unused areas and images are skipped and keep what p held.
void Walk(KeyWalk& w, Profile& p)
{
    WCHAR key[32];
    if (w.Saving()) {
        w.Write(u"Device", u"printer", u"QV-4100 Card Printer Driver");
        w.Write(u"Device", u"type", u"256");
    }
    const Accept bit = OneOf({0, 1});
    const LPCWSTR unitKeys[kUnits] = {u"turnover", u"remedy", u"ic_conless", u"ic_contact", u"mg_iso", u"ms_jis", u"laminate", u"setting"};
    // The unit at index 3, ic_contact, takes a third value, 2; the others are plain 0 or 1
    // switches.
    for (int i = 0; i < kUnits; ++i) w.Int(u"Unit", unitKeys[i], p.units[i], 0, i == 3 ? OneOf({0, 1, 2}) : bit);
    w.Int(u"Setup", u"card", p.card, 256, OneOf({256}));
    w.Int(u"Setup", u"orientation", p.orientation, 1, OneOf({1, 2}));
    if (w.Saving()) {
        // Saving writes the field's text as it stands and never uses p.copies, which FromSettings
        // leaves alone. Loading goes the other way: it fills p.copies with a number from 1 to 999
        // and leaves copiesText null.
        w.Write(u"Setup", u"copies", p.copiesText);
    } else {
        w.Int(u"Setup", u"copies", p.copies, 1, Range(1, 999));
    }
    w.Int(u"Setup", u"load_r", p.loadR, 0, ZeroOrBit(0x02));
    w.Int(u"Print", u"side", p.side, 16, OneOf({0, 16, 32}));
    w.Int(u"Print", u"b_first", p.bFirst, 0, ZeroOrBit(0x10));
    const LPCWSTR sides[2] = {u"A", u"B"};
    // The key buffer is shared by the whole walk, so each name is formatted immediately before its
    // use. The comma keeps both steps in the loop body: s = 0 gives modeA, s = 1 gives modeB.
    for (int s = 0; s < 2; ++s) FormatText(key, u"mode%s", sides[s]), w.Int(u"Print", key, p.mode[s], 3, OneOf({1, 2, 3, 17, 18, 19}));
    for (int s = 0; s < 2; ++s) FormatText(key, u"k_mode%s", sides[s]), w.Int(u"Print", key, p.kMode[s], 17, OneOf({16, 17, 32, 33, 64}));
    for (int s = 0; s < 2; ++s) FormatText(key, u"rotate%s", sides[s]), w.Int(u"Print", key, p.rotate[s], 0, bit);
    for (int s = 0; s < 2; ++s) FormatText(key, u"ksec%s", sides[s]), w.Int(u"Print", key, p.ksec[s], 0, bit);
    for (int s = 0; s < 2; ++s) FormatText(key, u"ksec_value%s", sides[s]), w.Int(u"Print", key, p.ksecValue[s], 20, Range(0, 0x7FFFFFFF));
    w.Int(u"Encode", u"magnetic", p.magnetic, 0, OneOf({0, 16, 17}));
    w.Int(u"Encode", u"IC", p.ic, 0, OneOf({0, 16, 17, 32, 33, 48, 49}));
    w.Int(u"Encode", u"retry", p.retry, 255, OneOf({0, 1, 2, 3, 255}));
    w.Int(u"Encode", u"inline", p.inlineMethod, 1, Range(0, 3));
    w.Int(u"Encode", u"coercivity", p.coercivity, 255, OneOf({0, 1, 255}));
    w.Int(u"Encode", u"security", p.security, 0, bit);
    w.Int(u"Encode", u"sequence", p.sequence, 1, OneOf({1, 4}));
    w.Int(u"Encode", u"wait", p.wait, 0, bit);
    w.Int(u"Laminate", u"mode", p.laminate, 255, OneOf({0, 1, 255}));

    w.Int(u"Area", u"flag", p.areaFlag, 0, bit);
    const LPCWSTR areaKeys[7] = {u"rc_%d", u"left_%d", u"top_%d", u"right_%d", u"bottom_%d", u"plane_%d", u"side_%d"};
    for (int i = 0; i < settings::kPrintAreas; ++i) {
        FormatText(key, areaKeys[0], i);
        w.Int(u"Area", key, p.area[i][0], 0, bit);
        // An area not in use needs no further keys when loading: its fields stay zero and nothing
        // in them can invalidate the file. Saving writes all seven keys for every area, used or
        // not.
        if (!w.Saving() && p.area[i][0] != 1) continue;
        // Fields 5 and 6, plane and side, fall back to -1 rather than 0 when an area in use lacks
        // their keys. DropExtraPoAreas counts only plane 1 on side 1 or 2, so such an area is
        // passed over there.
        for (int f = 1; f < 7; ++f) FormatText(key, areaKeys[f], i), w.Int(u"Area", key, p.area[i][f], f >= 5 ? -1 : 0, kAny);
    }
    w.Int(u"Area", u"a0_lv", p.a0, 80, Range(1, 255));
    const LONG energyDefaults[3] = {225, 160, 160};
    for (int e = 0; e < 3; ++e) FormatText(key, u"a1_lv%d", e + 1), w.Int(u"Area", key, p.a1[e], energyDefaults[e], Range(1, 255));
    // The three levels must not rise from a1_lv1 to a1_lv3. The defaults 225, 160, 160 pass
    // because equal neighbours are allowed; 160, 225, 160 passes each single range check but is
    // refused here.
    if (!w.Saving() && !(p.a1[0] >= p.a1[1] && p.a1[1] >= p.a1[2])) w.MarkInvalid();

    w.Int(u"Color", u"flag", p.colorFlag, 0, bit);
    w.Int(u"Color", u"brightness", p.brightness, 0, Range(0, 200));
    w.Int(u"Color", u"contrast", p.contrast, 0, Range(0, 200));
    const LPCWSTR channels[3] = {u"r", u"g", u"b"};
    for (int c = 0; c < 3; ++c) FormatText(key, u"gamma_%s", channels[c]), w.Int(u"Color", key, p.gamma[c], 10, Range(10, 100));
    for (int c = 0; c < 3; ++c) FormatText(key, u"hue_%s", channels[c]), w.Int(u"Color", key, p.hue[c], 0, Range(0, 200));

    w.Int(u"LUT", u"flag", p.lutFlag, 0, bit);
    // The fallback -1 is itself refused, so a file without this key fails to load, an empty file
    // included, although the keys read before it have acceptable defaults. In the file, "no table"
    // is 100, which FromSettings and ToSettings translate to and from -1.
    w.Int(u"LUT", u"index", p.lutIndex, -1, [](LONG v) { return (v >= 0 && v <= 15) || v == 100; });
    for (int j = 0; j < settings::kLutEntries; ++j) {
        FormatText(key, u"name_%d", j), w.Text(u"LUT", key, p.lutName[j], settings::kShortText);
        FormatText(key, u"file_%d", j), w.Text(u"LUT", key, p.lutFile[j], settings::kPathText);
    }
    w.Int(u"Dither", u"adjust", p.dither, 20, Range(10, 30));

    for (int s = 0; s < 2; ++s) FormatText(key, u"mode%s", sides[s]), w.Int(u"UV", key, p.uvMode[s], 16, OneOf({16, 17, 18, 19, 64}));
    // The range leaves out both 0 and 16777215, the two end values that backcolor below accepts.
    for (int s = 0; s < 2; ++s) FormatText(key, u"text%s", sides[s]), w.Int(u"UV", key, p.uvText[s], 65793, Range(1, 16777214));
    const LPCWSTR faces[2] = {u"F", u"B"};
    for (int s = 0; s < 2; ++s) FormatText(key, u"position%s", faces[s]), w.Int(u"UV", key, p.position[s], 1, Range(0, 2));
    for (int s = 0; s < 2; ++s) FormatText(key, u"backcolor%s", faces[s]), w.Int(u"UV", key, p.backcolor[s], 0, Range(0, 16777215));
    w.Int(u"UV", u"print", p.print, 1, Range(1, 3));
    for (int k = 0; k < settings::kUvImages; ++k) {
        FormatText(key, u"rc_%d", k), w.Int(u"UV", key, p.uvRc[k], 0, bit);
        // As with the print areas, an unused image keeps zeros and empty texts when loading, while
        // saving writes its keys all the same.
        if (!w.Saving() && p.uvRc[k] != 1) continue;
        FormatText(key, u"name_%d", k), w.Text(u"UV", key, p.uvName[k], settings::kShortText);
        FormatText(key, u"file_%d", k), w.Text(u"UV", key, p.uvFile[k], settings::kPathText);
        FormatText(key, u"left_%d", k), w.Int(u"UV", key, p.uvLeft[k], 0, kAny);
        FormatText(key, u"top_%d", k), w.Int(u"UV", key, p.uvTop[k], 0, kAny);
        FormatText(key, u"side_%d", k), w.Int(u"UV", key, p.uvSide[k], -1, kAny);
    }
    if (!w.Saving()) w.Int(u"UV", u"position_menu", p.positionMenu, 0, Range(0, 2));

    w.Int(u"Printer", u"flag", p.tuningFlag, 0, bit);
    // The position in this table is the index into p.tuning and into TuningByte, so rows can't be
    // reordered here alone. Each row takes 255 besides its own steps, and 255 is also the fallback
    // for a missing key.
    const struct {
        LPCWSTR key;
        Accept accept;
    } tunings[kTunings] = {{u"ymc_level", OneOf({0, 1, 2, 3, 4, 5, 6, 255})}, {u"k_level", OneOf({0, 1, 2, 3, 4, 5, 6, 255})},
                           {u"sp1_level", OneOf({0, 1, 2, 3, 4, 5, 6, 255})}, {u"sp2_level", OneOf({0, 1, 2, 3, 4, 5, 6, 255})},
                           {u"k_fine", OneOf({0, 1, 255})},                   {u"mg_print", OneOf({0, 1, 255})},
                           {u"rt_standby", OneOf({0, 1, 255})},               {u"back_cool", OneOf({0, 1, 255})},
                           {u"rt_temp", OneOf({0, 1, 2, 3, 4, 255})},         {u"rt_speedA", OneOf({0, 1, 2, 3, 4, 5, 255})},
                           {u"rt_speedB", OneOf({0, 1, 2, 3, 4, 5, 255})},    {u"uv_speedA", OneOf({0, 1, 2, 3, 4, 5, 255})},
                           {u"uv_speedB", OneOf({0, 1, 2, 3, 4, 5, 255})},    {u"cd_temp", OneOf({0, 1, 2, 3, 4, 5, 10, 255})},
                           {u"cd_speed", OneOf({0, 1, 2, 3, 4, 255})}};
    for (int t = 0; t < kTunings; ++t) w.Int(u"Printer", tunings[t].key, p.tuning[t], 255, tunings[t].accept);
}

// The tuning bytes in the profile's order.
BYTE* TuningByte(settings::PrinterTuning& t, int index)
{
    // The list must follow the order of the tunings table in Walk: index 4, for example, is k_fine
    // in both. The returned pointer leads into t, so the same function serves reading in
    // FromSettings and writing in ToSettings.
    BYTE* bytes[kTunings] = {&t.ymc_level, &t.k_level,   &t.sp1_level, &t.sp2_level, &t.k_fine,
                             &t.mg_print,  &t.rt_standby, &t.back_cool, &t.rt_temp,   &t.rt_speedA,
                             &t.rt_speedB, &t.uv_speedA,  &t.uv_speedB, &t.cd_temp,   &t.cd_speed};
    return bytes[index];
}

DWORD* UnitField(settings::UnitSettings& u, int index)
{
    // Same order as unitKeys in Walk; index 3 is ic_contact in both. The pointer leads into u and
    // serves both directions.
    DWORD* fields[kUnits] = {&u.turnover, &u.remedy, &u.ic_conless, &u.ic_contact, &u.mg_iso, &u.ms_jis, &u.laminate, &u.setting};
    return fields[index];
}

settings::SideSettings& SideOf(settings::CardDevMode& dm, int s) { return s == 0 ? dm.sideA : dm.sideB; }

// Bounded copy of a stored text that need not be terminated.
template <size_t N>
void CopyText(WCHAR (&to)[N], const WCHAR* from)
{
    // Clearing the whole array first supplies the terminator and leaves no old characters behind a
    // shorter text. At most N - 1 characters are copied, so the last element stays zero, and from
    // is never read beyond N - 1 elements even when it has no terminator.
    std::memset(to, 0, sizeof(to));
    for (size_t i = 0; i + 1 < N && from[i] != 0; ++i) to[i] = from[i];
}

// Fills every value that saving writes, apart from the copies text, which SaveProfile sets.
// Orientation and the turn after loading come from the page's controls rather than from dm, so the
// page must still exist and show the current choice.
void FromSettings(HWND page, settings::CardDevMode& dm, Profile& p)
{
    for (int i = 0; i < kUnits; ++i) p.units[i] = static_cast<LONG>(*UnitField(dm.units, i));
    p.card = static_cast<LONG>(CardCodeAt(0));
    p.orientation = Checked(page, IDC_PORTRAIT) ? 1 : 2;
    p.loadR = Checked(page, IDC_TURN_AFTER_LOAD) ? 2 : 0;
    p.side = dm.side;
    p.bFirst = dm.jobFlags & 0xF0;
    for (int s = 0; s < 2; ++s) {
        settings::SideSettings& side = SideOf(dm, s);
        p.mode[s] = side.mode, p.kMode[s] = side.k_mode, p.rotate[s] = static_cast<LONG>(side.rotate);
        p.ksec[s] = static_cast<LONG>(side.ksec), p.ksecValue[s] = static_cast<LONG>(side.ksec_value);
        p.uvMode[s] = side.uv_mode, p.uvText[s] = static_cast<LONG>(side.uv_text);
        p.position[s] = side.position, p.backcolor[s] = static_cast<LONG>(side.backcolor);
    }
    p.magnetic = dm.magnetic, p.ic = dm.IC;
    p.retry = dm.encode.retry, p.inlineMethod = dm.encode.inlineMethod, p.coercivity = dm.encode.coercivity;
    p.security = dm.encode.security, p.sequence = dm.encode.sequence, p.wait = dm.encode.wait;
    p.laminate = dm.units.laminateMode;
    p.areaFlag = static_cast<LONG>(dm.area.flag);
    for (int i = 0; i < settings::kPrintAreas; ++i) {
        const settings::PrintArea& a = dm.area.area[i];
        // The order has to match areaKeys in Walk and the initializer in ToSettings, since only
        // the index links a field to its key.
        const LONG fields[7] = {static_cast<LONG>(a.inUse), a.left, a.top, a.width, a.height, a.plane, a.side};
        std::memcpy(p.area[i], fields, sizeof(fields));
    }
    p.a0 = static_cast<LONG>(dm.area.a0_lv);
    p.a1[0] = static_cast<LONG>(dm.area.a1_lv1), p.a1[1] = static_cast<LONG>(dm.area.a1_lv2), p.a1[2] = static_cast<LONG>(dm.area.a1_lv3);
    p.colorFlag = static_cast<LONG>(dm.color.flag);
    // The file holds these shifted by 100 to be free of signs: a brightness of -30 is saved as 70,
    // and the accepted 0 to 200 stands for -100 to 100. ToSettings subtracts the 100 again; the
    // hues are treated alike.
    p.brightness = dm.color.brightness + 100, p.contrast = dm.color.contrast + 100;
    const DWORD gammas[3] = {dm.color.gamma_r, dm.color.gamma_g, dm.color.gamma_b};
    const LONG hues[3] = {dm.color.hue_r, dm.color.hue_g, dm.color.hue_b};
    for (int c = 0; c < 3; ++c) p.gamma[c] = static_cast<LONG>(gammas[c]), p.hue[c] = hues[c] + 100;
    p.lutFlag = static_cast<LONG>(dm.lut.flag);
    p.lutIndex = dm.lut.index == -1 ? 100 : dm.lut.index;
    for (int j = 0; j < settings::kLutEntries; ++j) CopyText(p.lutName[j], dm.lut.name[j]), CopyText(p.lutFile[j], dm.lut.file[j]);
    // Only the first adjustment is saved. ToSettings writes the loaded value to every element, so
    // differing elements come back equal after a round trip.
    p.dither = static_cast<LONG>(dm.dither.adjust[0]);
    p.print = static_cast<LONG>(dm.uv.print);
    for (int k = 0; k < settings::kUvImages; ++k) {
        const settings::UvImage& image = dm.uv.image[k];
        p.uvRc[k] = static_cast<LONG>(image.inUse), p.uvLeft[k] = image.left, p.uvTop[k] = image.top, p.uvSide[k] = image.side;
        CopyText(p.uvName[k], image.name), CopyText(p.uvFile[k], image.file);
    }
    p.tuningFlag = static_cast<LONG>(dm.tuning.flag);
    for (int t = 0; t < kTunings; ++t) p.tuning[t] = *TuningByte(dm.tuning, t);
}

// The reverse of FromSettings; it has no way to fail and checks nothing, so p must have passed the
// walk first. The casts to BYTE rely on that: the accepted values for these fields fit into eight
// bits.
void ToSettings(const Profile& p, settings::CardDevMode& dm, bool withUnits)
{
    // The byte is rebuilt whole, so flags it held before are lost. The 0x10 bit survives only with
    // side 32: loadR 2 and bFirst 16 give 0x12 with side 32, but 0x02 with side 16.
    dm.jobFlags = static_cast<BYTE>((p.loadR & 0x02) | (p.side == 32 ? (p.bFirst & 0x10) : 0));
    dm.cardCodeMirror = dm.paperCode = static_cast<DWORD>(p.card);
    dm.copiesMirror = dm.copies = static_cast<DWORD>(p.copies);
    dm.orientationMirror = dm.orientation = static_cast<DWORD>(p.orientation);
    dm.side = static_cast<BYTE>(p.side);
    for (int s = 0; s < 2; ++s) {
        settings::SideSettings& side = SideOf(dm, s);
        side.mode = static_cast<BYTE>(p.mode[s]), side.k_mode = static_cast<BYTE>(p.kMode[s]);
        side.rotate = static_cast<DWORD>(p.rotate[s]), side.ksec = static_cast<DWORD>(p.ksec[s]);
        side.ksec_value = static_cast<DWORD>(p.ksecValue[s]);
        side.uv_mode = static_cast<BYTE>(p.uvMode[s]), side.uv_text = static_cast<DWORD>(p.uvText[s]);
        side.position = static_cast<BYTE>(p.position[s]), side.backcolor = static_cast<DWORD>(p.backcolor[s]);
    }
    dm.area.flag = static_cast<DWORD>(p.areaFlag);
    for (int i = 0; i < settings::kPrintAreas; ++i) {
        const LONG* f = p.area[i];
        // The initializer goes by position and depends on PrintArea declaring its members in the
        // order of the row: in-use, left, top, width, height, plane, side.
        dm.area.area[i] = {static_cast<DWORD>(f[0]), f[1], f[2], f[3], f[4], f[5], f[6]};
    }
    dm.area.a0_lv = static_cast<DWORD>(p.a0);
    dm.area.a1_lv1 = static_cast<DWORD>(p.a1[0]), dm.area.a1_lv2 = static_cast<DWORD>(p.a1[1]), dm.area.a1_lv3 = static_cast<DWORD>(p.a1[2]);
    dm.color = {static_cast<DWORD>(p.colorFlag), p.brightness - 100, p.contrast - 100, static_cast<DWORD>(p.gamma[0]),
                static_cast<DWORD>(p.gamma[1]), static_cast<DWORD>(p.gamma[2]), p.hue[0] - 100, p.hue[1] - 100, p.hue[2] - 100};
    dm.lut.flag = static_cast<DWORD>(p.lutFlag);
    dm.lut.index = p.lutIndex == 100 ? -1 : p.lutIndex;
    for (int j = 0; j < settings::kLutEntries; ++j) CopyText(dm.lut.name[j], p.lutName[j]), CopyText(dm.lut.file[j], p.lutFile[j]);
    for (DWORD& v : dm.dither.adjust) v = static_cast<DWORD>(p.dither);
    dm.uv.print = static_cast<DWORD>(p.print);
    for (int k = 0; k < settings::kUvImages; ++k) {
        settings::UvImage& image = dm.uv.image[k];
        image.inUse = static_cast<DWORD>(p.uvRc[k]), image.left = p.uvLeft[k], image.top = p.uvTop[k], image.side = p.uvSide[k];
        CopyText(image.name, p.uvName[k]), CopyText(image.file, p.uvFile[k]);
    }
    dm.position_menu = static_cast<BYTE>(p.positionMenu);
    dm.tuning.flag = static_cast<DWORD>(p.tuningFlag);
    for (int t = 0; t < kTunings; ++t) *TuningByte(dm.tuning, t) = static_cast<BYTE>(p.tuning[t]);
    dm.tuning.reserved0 = dm.tuning.reserved1[0] = dm.tuning.reserved1[1] = 0;
    dm.encode.retry = static_cast<BYTE>(p.retry), dm.encode.inlineMethod = static_cast<BYTE>(p.inlineMethod);
    dm.encode.coercivity = static_cast<BYTE>(p.coercivity), dm.encode.security = static_cast<BYTE>(p.security);
    dm.encode.sequence = static_cast<BYTE>(p.sequence), dm.encode.wait = static_cast<BYTE>(p.wait);
    dm.units.laminateMode = static_cast<BYTE>(p.laminate);
    dm.magnetic = static_cast<BYTE>(p.magnetic), dm.IC = static_cast<BYTE>(p.ic);
    // Units and the settings permission are the administrator's to configure: a profile cannot
    // give them to anyone else.
    if (withUnits) {
        for (int i = 0; i < kUnits; ++i) *UnitField(dm.units, i) = static_cast<DWORD>(p.units[i]);
    }
    dm.units.mayEdit = 0;
}

// A PO-ink area beyond the areas allowed on its side is dropped.
void DropExtraPoAreas(Profile& p, BYTE perSide)
{
    // Indexed directly by the side, 1 or 2; element 0 is never counted. Earlier areas win: with
    // two allowed per side, the third matching area on side 1 raises the count to 3 and loses its
    // in-use mark, while side 2 keeps its own count.
    int count[3] = {};
    for (LONG* area : p.area) {
        if (area[0] != 1 || area[5] != 1 || (area[6] != 1 && area[6] != 2)) continue;
        if (++count[area[6]] > perSide) area[0] = 0;
    }
}

// Shows the refusal and returns the 0 that SaveProfile and LoadProfile hand back when nothing was
// done, so that a failure is one return statement.
int Report(HWND page, UiSession* session, UINT stringId, int focus)
{
    RefuseValue(page, session, stringId, focus);
    return 0;
}

// Returns false when the user cancels as well as when the dialog fails; the callers treat both as
// nothing to do. The buffer must arrive empty or hold a starting name, because the dialog reads it
// first.
bool AskFile(HWND page, bool saving, WCHAR (&file)[kTextChars])
{
    WCHAR title[kTextChars] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = page;
    // The filter is a list of pairs that ends with an empty string; the second zero this needs is
    // the literal's own terminator.
    ofn.lpstrFilter = u"Printer Profile (*.dat)\0*.dat\0";
    ofn.lpstrDefExt = u"dat";
    ofn.lpstrFile = file;
    ofn.nMaxFile = kTextChars;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = kTextChars - 1;
    ofn.Flags = saving ? OFN_HIDEREADONLY : OFN_FILEMUSTEXIST;
    return (saving ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn)) != FALSE;
}

}  // namespace

// Creates the marked file, gathers the values and walks the keys. Returns 1 once all keys are
// written, and 0 when the user cancels or a step fails. The file name is asked for first, so a
// cancel touches nothing.
int SaveProfile(HWND page, UiSession* session)
{
    WCHAR file[kTextChars] = {};
    if (!AskFile(page, true, file)) return 0;
    // CREATE_ALWAYS empties an existing file, so no keys of an earlier profile survive among the
    // new ones.
    HANDLE created = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return Report(page, session, IDS_PROFILE_CREATE, IDC_SAVE_PROFILE);
    // A file that starts as UTF-16 stays UTF-16 through the profile writes, so names and paths
    // outside the ANSI code page keep every character.
    static const BYTE kUtf16Mark[] = {0xFF, 0xFE};
    DWORD written = 0;
    const BOOL marked = WriteFile(created, kUtf16Mark, sizeof(kUtf16Mark), &written, nullptr);
    // The handle was opened without sharing, so it has to be closed before Walk, whose profile
    // writes open the file by name.
    CloseHandle(created);
    if (!marked || written != sizeof(kUtf16Mark)) {
        DeleteFileW(file);
        return Report(page, session, IDS_PROFILE_WRITE, IDC_SAVE_PROFILE);
    }
    auto profile = std::make_unique<Profile>();
    FromSettings(page, session->working->devmode, *profile);
    WCHAR copies[kTextChars] = {};
    GetDlgItemTextW(page, IDC_COPIES, copies, kTextChars);
    // Only the pointer is kept, so copies must live until Walk has returned.
    profile->copiesText = copies;
    KeyWalk walk(file, true);
    Walk(walk, *profile);
    if (walk.Failed()) {
        // A partly written profile could still load, with defaults in place of the missing keys,
        // so the file is removed.
        DeleteFileW(file);
        return Report(page, session, IDS_PROFILE_WRITE, IDC_SAVE_PROFILE);
    }
    return 1;
}

// All or nothing: dm changes only after the whole file has been read and accepted, and on false
// both dm and shown are untouched. The limit on areas comes from dm, not from the file. Through
// shown the caller learns the values that the page has to display.
bool ApplyProfileFile(LPCWSTR file, settings::CardDevMode& dm, bool withUnits, ProfileShown* shown)
{
    auto profile = std::make_unique<Profile>();
    std::memset(profile.get(), 0, sizeof(Profile));
    KeyWalk walk(file, false);
    Walk(walk, *profile);
    if (walk.Invalid()) return false;
    DropExtraPoAreas(*profile, dm.areasPerSide);
    ToSettings(*profile, dm, withUnits);
    *shown = {profile->orientation, profile->copies, profile->loadR};
    return true;
}

// Asks for the file, then for confirmation, and only then reads it. Returns 1 when the settings
// have changed, 0 after a cancel, a No or a refused file. The session's settings are updated
// first; the controls follow from the accepted values.
int LoadProfile(HWND page, UiSession* session)
{
    WCHAR file[kTextChars] = {};
    if (!AskFile(page, false, file)) return 0;
    WCHAR question[kTextChars] = {};
    LoadStringW(PluginModule(), IDS_PROFILE_ASK, question, kTextChars);
    if (MessageBoxW(page, question, session->printerName, MB_ICONQUESTION | MB_YESNO | MB_SETFOREGROUND) != IDYES) return 0;
    ProfileShown shown = {};
    if (!ApplyProfileFile(file, session->working->devmode, MayConfigureUnits() != FALSE, &shown))
        return Report(page, session, IDS_PROFILE_INVALID, IDC_LOAD_PROFILE);
    const bool portrait = shown.orientation == 1;
    Check(page, IDC_PORTRAIT, portrait);
    Check(page, IDC_LANDSCAPE, !portrait);
    HICON icon = LoadIconW(PluginModule(), MAKEINTRESOURCEW(portrait ? IDI_PORTRAIT : IDI_LANDSCAPE));
    SendDlgItemMessageW(page, IDC_ORIENTATION_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    // UDM_SETPOS takes the position in the low word; the copies fit because the walk accepts no
    // more than 999.
    SendDlgItemMessageW(page, IDC_COPIES_SPIN, UDM_SETPOS, 0, MAKELONG(shown.copies, 0));
    Check(page, IDC_TURN_AFTER_LOAD, (shown.loadR & 0x02) != 0);
    return 1;
}

}  // namespace ui
