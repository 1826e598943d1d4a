/*
 * Prints one card through the graphics driver. The printer's stored settings are changed to the
 * card's, the driver host is enabled with them, and each side is drawn on its own page of one
 * document; a side without a picture gets a built-in test drawing. The first step that fails ends
 * the drawing, and the document is still ended before the host is disabled. Success also needs the
 * spooler to hold bytes for the job, which is looked up last, by the job's id.
 */
#include "render.h"

#include <algorithm>
#include <cstring>

#include "install.h"
#include "qvgdihost.h"
#include "qvplat/sysroot.h"
#include "qvspooljobs.h"
#include "qvutf16.h"
#include "settings.h"
#include "winspool.h"

namespace qvprint {

namespace {

// GDI takes a negative lfHeight as the height of the characters and a positive one as that of the
// whole cell, hence the sign. The face name is copied without a terminator because the structure
// starts zeroed.
LOGFONTW Font(LONG height, LONG weight = FW_BOLD)
{
    LOGFONTW font = {};
    font.lfHeight = -height;
    font.lfWeight = weight;
    const std::u16string face = u"Arial";
    std::copy(face.begin(), face.end(), reinterpret_cast<char16_t*>(font.lfFaceName));
    return font;
}

// The printer's own default settings, changed as the application asks.
bool CardDevMode(const CardSettings& card, settings::CardDevMode& dm, std::string& error)
{
    // OpenPrinterW takes a writable string, so it gets a copy of the name.
    std::u16string name = card.printer;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) {
        error = "the printer is not installed (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD needed = 0;
    // Asks only for the size: without a buffer the call fails but leaves the bytes needed in
    // `needed`. If that stays 0, the second call is skipped and the defaults below are used.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    const bool read = needed != 0 && GetPrinterW(printer, 2, buffer.data(), needed, &needed);
    ClosePrinter(printer);
    // pDevMode points into `buffer`, so the buffer has to live until the settings are copied out.
    const DEVMODEW* stored = read ? reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pDevMode : nullptr;
    if (stored != nullptr && settings::IsOwnDevModeAnyName(stored)) {
        std::memcpy(&dm, stored, sizeof dm);
    } else {
        settings::WorkingCopy copy;
        settings::BuildDefaults(&copy, nullptr, card.printer.c_str());
        dm = copy.devmode;
    }
    dm.side = card.twoSided ? 32 : 16;
    dm.sideA.mode = card.frontMode;
    dm.sideB.mode = card.backMode;
    // DM_COPIES marks dmCopies as set for readers of the public part; the driver's private fields
    // below repeat the count.
    dm.dm.dmCopies = static_cast<short>(card.copies);
    dm.dm.dmFields |= DM_COPIES;
    dm.copiesMirror = dm.copies = card.copies;
    // One filled track is enough to turn encoding on. Without any, inlineMethod keeps the value it
    // was stored with.
    const bool magnetic = !card.tracks[0].empty() || !card.tracks[1].empty() || !card.tracks[2].empty();
    dm.magnetic = magnetic ? 16 : 0;
    if (magnetic) dm.encode.inlineMethod = 1;
    return true;
}

// Sizes follow the page height. At 648 the unit is 27: the white band runs from 291 to 356, and
// the 40 high title starts at 297, inside it. The band comes after the picture, which would
// otherwise cover it.
void DrawTestFront(QvDriverHost& host, LONG width, LONG height)
{
    Picture front = TestCardFront(width, height);
    host.StretchDIBits({0, 0, width, height}, {0, 0, width, height}, width, height, front.bits.data());
    const LONG unit = height / 24;
    host.FillRect({0, height * 9 / 20, width, height * 11 / 20}, RGB(255, 255, 255));
    host.TextOut(unit, height * 9 / 20 + unit / 4, u"QV-4100 TEST CARD", Font(unit * 3 / 2), RGB(0, 0, 0));
    host.FrameRect({unit / 2, unit / 2, width - unit / 2, height - unit / 2}, RGB(0, 0, 0));
}

// The grid is drawn first so that the white box, from 2 to 9 units down, clears it behind the two
// lines of text.
void DrawTestBack(QvDriverHost& host, LONG width, LONG height)
{
    const LONG unit = height / 24;
    for (LONG x = unit; x < width - unit; x += 2 * unit) host.LineTo(x, unit, x, height - unit, RGB(0, 0, 0));
    for (LONG y = unit; y < height - unit; y += 2 * unit) host.LineTo(unit, y, width - unit, y, RGB(0, 0, 0));
    host.FillRect({2 * unit, 2 * unit, width - 2 * unit, 9 * unit}, RGB(255, 255, 255));
    host.TextOut(3 * unit, 3 * unit, u"Back side: resin black", Font(unit * 3 / 2), RGB(0, 0, 0));
    host.TextOut(3 * unit, 6 * unit, u"テストカード 裏面", Font(unit * 3 / 2, FW_NORMAL), RGB(0, 0, 0));
}

// Fills the whole page whatever the picture's proportions, so a picture of another shape is
// stretched unevenly.
bool DrawPicture(QvDriverHost& host, const Picture& picture, LONG width, LONG height)
{
    return host.StretchDIBits({0, 0, width, height}, {0, 0, picture.width, picture.height}, picture.width,
                              picture.height, picture.bits.data(), HALFTONE) != FALSE;
}

}  // namespace

bool RenderCard(const std::u16string& driverPath, const CardSettings& settings, const Picture* front,
                const Picture* back, const std::function<void(DWORD jobId)>& started, RenderedJob& job,
                std::string& error)
{
    settings::CardDevMode dm;
    if (!CardDevMode(settings, dm, error)) return false;
    QvDriverHost host;
    if (!host.Load(driverPath)) {
        error = "the graphics driver " + qv::Utf8FromUtf16(driverPath) + " could not be loaded (error " +
                std::to_string(GetLastError()) + ")";
        return false;
    }
    if (!host.Enable(settings.printer.c_str(), &dm.dm)) {
        error = "the graphics driver refused the printer's settings (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const LONG width = static_cast<LONG>(host.GdiInfo().ulHorzRes), height = static_cast<LONG>(host.GdiInfo().ulVertRes);
    bool drawn = true;
    const int pages = settings.twoSided ? 2 : 1;
    if (!host.StartDoc(front ? u"qvprint card" : u"qvprint test card")) {
        error = "the print job could not start (error " + std::to_string(GetLastError()) + ")";
        host.Disable();
        return false;
    }
    // Stored before any page is drawn, so the caller knows the job even when rendering fails
    // later.
    job.jobId = host.JobId();
    started(job.jobId);
    for (int page = 0; page < pages && drawn; ++page) {
        if (!host.StartPage()) {
            drawn = false;
            break;
        }
        // The second page tests `back` by itself: a two-sided card with a front picture but no
        // back one gets the test back.
        const Picture* picture = page == 0 ? front : back;
        if (picture != nullptr) {
            drawn = DrawPicture(host, *picture, width, height);
        } else if (page == 0) {
            DrawTestFront(host, width, height);
        } else {
            DrawTestBack(host, width, height);
        }
        // Magnetic data travels as the driver's capture text on the card's first page.
        for (int track = 0; page == 0 && track < 3; ++track)
            if (!settings.tracks[track].empty()) {
                // Track index 1 holding "12345" becomes "~?212345": the prefix, the track's number
                // counted from 1, then its data. Going through unsigned char keeps a byte such as
                // 0xE9 at U+00E9 instead of sign-extending it to U+FFE9.
                std::u16string text = u"~?" + std::u16string(1, char16_t(u'1' + track));
                for (char c : settings.tracks[track]) text += static_cast<char16_t>(static_cast<unsigned char>(c));
                drawn = drawn && host.TextOut(0, 0, text, Font(height / 40, FW_NORMAL), RGB(0, 0, 0));
            }
        drawn = drawn && host.SendPage();
    }
    // EndDoc stands first in the condition so that it runs after a failed page too, and is told of
    // the failure.
    if (!host.EndDoc(!drawn) || !drawn) {
        error = "the graphics driver failed to render the card (error " + std::to_string(GetLastError()) + ")";
        host.Disable();
        return false;
    }
    host.Disable();
    job.bytes = QvSpooledJobSize(job.jobId);
    if (job.bytes == 0) {
        error = "the driver wrote no job stream";
        return false;
    }
    return true;
}

}  // namespace qvprint
