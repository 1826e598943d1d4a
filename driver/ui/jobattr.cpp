// Job attributes: which of n-up, page order and copies the print processor performs for a job.
#include <cstring>
#include <memory>
#include <new>

#include "exports.h"
#include "settings.h"
#include "tables.h"

namespace {

using settings::WorkingCopy;

// The size decides how much is read from and written to the caller's buffer. Each lower level is a
// leading part of the level 4 record, so one ATTRIBUTE_INFO_4 serves them all. 0 means an unknown
// level.
size_t AttributeSize(DWORD level)
{
    switch (level) {
    case 1: return sizeof(ATTRIBUTE_INFO_1);
    case 2: return sizeof(ATTRIBUTE_INFO_2);
    case 3: return sizeof(ATTRIBUTE_INFO_3);
    case 4: return sizeof(ATTRIBUTE_INFO_4);
    default: return 0;
    }
}

// A field of the caller's DEVMODE counts only when its dmSize covers it.
bool Covers(const DEVMODEW* devmode, size_t offset, size_t size)
{
    return devmode != nullptr && offset + size <= devmode->dmSize;
}

// Splits the work between the job fields, which the print processor carries out, and the Drv
// fields, which the driver does itself. Feature mode 2 hands a feature to the print processor,
// within the limits given in caps.
void Fill(ATTRIBUTE_INFO_4& a, const WorkingCopy& copy, const DEVMODEW* given, const settings::PrintProcCaps& caps)
{
    const settings::CardDevMode& dm = copy.devmode;
    const DWORD givenNup = Covers(given, offsetof(DEVMODEW, dmNup), sizeof(DWORD)) ? given->dmNup : dm.dm.dmNup;

    // BORDER_PRINT is 0, so the borderless default has to be set explicitly.
    a.dwNupBorderFlags = NO_BORDER_PRINT;
    a.dwJobNumberOfPagesPerSide = 1;
    a.dwDrvNumberOfPagesPerSide = 1;
    // N-up needs a stored value, a caller who does not insist on one-up, and an exact match in the
    // processor's list. A stored 4 with 4 on offer gives 4 job pages per side; without a match the
    // 1 set above stays.
    if (settings::FeatureMode(copy, settings::kNupFeature) == 2 && dm.nup != 0 && givenNup != DMNUP_ONEUP) {
        for (int i = 0; i < caps.nupCount; ++i) {
            if (caps.nupValues[i] != dm.nup) continue;
            a.dwJobNumberOfPagesPerSide = dm.nup;
            if (dm.nupBorder == 1) a.dwNupBorderFlags = BORDER_PRINT;
        }
    }

    a.dwJobPageOrderFlags = NORMAL_PRINT;
    a.dwDrvPageOrderFlags = NORMAL_PRINT;
    if (settings::FeatureMode(copy, settings::kPageOrderFeature) == 2) {
        // Booklet takes precedence over the page order and falls back to normal order without
        // duplex or processor support.
        if (dm.booklet != 0) {
            bool duplex = (dm.dm.dmFields & DM_DUPLEX) && dm.dm.dmDuplex != DMDUP_SIMPLEX;
            a.dwJobPageOrderFlags = (duplex && caps.booklet) ? BOOKLET_PRINT : NORMAL_PRINT;
        } else {
            // Masking drops a reverse order that is not offered: flags 3 give 1, flags 2 give 0.
            a.dwJobPageOrderFlags = dm.pageOrder == 1 ? (caps.pageOrderFlags & REVERSE_PRINT) : dm.pageOrder;
        }
    }

    const DWORD copies = dm.copies;
    const DWORD copiesMode = settings::FeatureMode(copy, settings::kCopiesFeature);
    bool collateKnown = Covers(given, offsetof(DEVMODEW, dmCollate), sizeof(short));
    if (copiesMode == 1) {
        a.dwJobNumberOfCopies = a.dwDrvNumberOfCopies = 1;
        if (collateKnown) const_cast<DEVMODEW*>(given)->dmCollate = 0;
        return;
    }
    if (copiesMode == 2) {
        if (copies <= 1) {
            a.dwJobNumberOfCopies = a.dwDrvNumberOfCopies = 1;
        } else if (caps.copiesLimit > copies) {
            if (dm.collate == 1) {
                a.dwJobNumberOfCopies = copies;
                a.dwDrvNumberOfCopies = 1;
            } else {
                // Uncollated copies advertise the driver's maximum: 5 copies give 5 for the job
                // and 999 for the driver, while 5 collated ones give 5 and 1.
                a.dwDrvNumberOfCopies = settings::kMaxCopies;
                a.dwJobNumberOfCopies = copies < settings::kMaxCopies ? copies : settings::kMaxCopies;
            }
        } else {
            a.dwJobNumberOfCopies = a.dwDrvNumberOfCopies = copies;
        }
    } else if (copiesMode == 3) {
        a.dwJobNumberOfCopies = a.dwDrvNumberOfCopies = copies;
    }
    if (collateKnown) const_cast<DEVMODEW*>(given)->dmCollate = static_cast<short>(dm.collate);
}

}  // namespace

// FALSE does not always mean an error: it is also returned when no feature belongs to the print
// processor or its capabilities cannot be read, and the buffer is still updated then.
extern "C" DLLEXPORT BOOL DrvQueryJobAttributes(HANDLE printer, PDEVMODEW devmode, DWORD level, LPBYTE attributeInfo)
{
    const size_t size = AttributeSize(level);
    if (size == 0 || attributeInfo == nullptr) {
        SetLastError(size == 0 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WCHAR printerName[32] = {};
    if (!settings::QueryPrinter(printer, settings::PrinterQuery::PrinterName, printerName, sizeof(printerName)))
        return FALSE;
    std::unique_ptr<WorkingCopy> copy(new (std::nothrow) WorkingCopy());
    if (!copy) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // The merged settings go into our own working copy; the caller's DEVMODE is sized for a
    // DEVMODE, not for a working copy, and only its collate field is ever written.
    DWORD flags = settings::kCopyWorkingCopy | settings::kMergeInputAlso;
    if (!settings::GetSettings(copy.get(), devmode, printer, printerName, flags)) return FALSE;

    ATTRIBUTE_INFO_4 a = {};
    // Only the level's own bytes are read; the rest of the record stays zero.
    std::memcpy(&a, attributeInfo, size);
    a.dwScalingPercentY = a.dwScalingPercentX;

    BOOL filled = FALSE;
    settings::PrintProcCaps caps;
    const bool byProcessor = settings::FeatureMode(*copy, settings::kNupFeature) == 2 ||
                             settings::FeatureMode(*copy, settings::kPageOrderFeature) == 2 ||
                             settings::FeatureMode(*copy, settings::kCopiesFeature) == 2;
    // caps is filled only by a successful read, so Fill must not run without one.
    if (byProcessor && settings::ReadPrintProcCaps(printer, printerName, &caps)) {
        Fill(a, *copy, devmode, caps);
        if (settings::OsClass() >= 203) {
            a.dwNupDirection = 1;
            a.dwBookletFlags = 0;
            a.dwDuplexFlags = 2;
            a.dwScalingPercentX = a.dwScalingPercentY = 100;
        }
        filled = TRUE;
    }

    a.dwColorOptimization = 0;
    // dmYResolution lies behind dmPrintQuality, so a dmSize that covers it covers both.
    const bool qualityKnown = Covers(devmode, offsetof(DEVMODEW, dmYResolution), sizeof(short));
    a.dmPrintQuality = qualityKnown ? devmode->dmPrintQuality : copy->devmode.dm.dmPrintQuality;
    a.dmYResolution = qualityKnown ? devmode->dmYResolution : copy->devmode.dm.dmYResolution;
    std::memcpy(attributeInfo, &a, size);
    return filled;
}
