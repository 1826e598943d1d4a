// The print processor's capabilities against what the settings ask of it. A job whose n-up,
// booklet, reverse order or copy count the print processor cannot carry out writes no records.
#include <vector>

#include "pdev.h"
#include "tables.h"
#include "winspool.h"

namespace render {

namespace {

// Decides whether a job's output must be suppressed because the print processor lacks something
// the settings ask of it. CheckPrintProcessor lets CheckApplies rule out printers the check does
// not concern, then loads the capabilities into the PDEV and runs the three refusal tests against
// them. One refusal is enough to set outputSuppressed; a printer that cannot be queried leaves it
// untouched.
bool EqualNoCase(LPCWSTR a, LPCWSTR b)
{
    for (; *a != 0 && *b != 0; ++a, ++b) {
        WCHAR x = (*a >= u'a' && *a <= u'z') ? *a - 32 : *a;
        WCHAR y = (*b >= u'a' && *b <= u'z') ? *b - 32 : *b;
        if (x != y) return false;
    }
    // Both strings must end together, so "FILE" does not match "FILE:".
    return *a == *b;
}

// The check applies only to a printer that renders through the print processor's EMF path.
bool CheckApplies(HANDLE printer)
{
    DWORD attributes = 0;
    if (!settings::QueryPrinter(printer, settings::PrinterQuery::Attributes, &attributes, sizeof(attributes)))
        return false;
    // Direct printing (bit 2) and raw-only printers bypass the print processor.
    if (attributes & (0x2 | PRINTER_ATTRIBUTE_RAW_ONLY)) return false;

    DWORD needed = 0;
    // This call only fetches the size. The strings p2 points to lie inside info, so info must
    // outlive their use.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    if (needed < sizeof(PRINTER_INFO_2W)) return false;
    std::vector<BYTE> info(needed);
    if (!GetPrinterW(printer, 2, info.data(), needed, &needed)) return false;
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    if (p2->pPortName != nullptr && EqualNoCase(p2->pPortName, u"FILE:")) return false;
    if (p2->pPrintProcessor == nullptr) return false;

    PRINTPROCESSOR_CAPS_1 caps = {};
    DWORD type = 0;
    static constexpr WCHAR kCapsValue[] = u"PrintProcCaps_NT EMF 1.006";
    // A value shorter than a DWORD cannot have filled dwLevel, so the size is tested before the
    // level.
    return GetPrinterDataW(printer, const_cast<LPWSTR>(kCapsValue), &type, reinterpret_cast<LPBYTE>(&caps),
                           sizeof(caps), &needed) == ERROR_SUCCESS &&
           needed >= sizeof(DWORD) && caps.dwLevel == 1;
}

bool NupRefused(const settings::WorkingCopy& copy, const settings::PrintProcCaps& caps)
{
    const settings::CardDevMode& dm = copy.devmode;
    if (settings::FeatureMode(copy, settings::kNupFeature) != 2 || dm.nup == 0 || dm.dm.dmNup == DMNUP_ONEUP)
        return false;
    // An empty list refuses every n-up value that gets this far.
    for (int i = 0; i < caps.nupCount; ++i)
        if (caps.nupValues[i] == dm.nup) return false;
    return true;
}

bool PageOrderRefused(const settings::WorkingCopy& copy, const settings::PrintProcCaps& caps)
{
    const settings::CardDevMode& dm = copy.devmode;
    if (settings::FeatureMode(copy, settings::kPageOrderFeature) != 2) return false;
    // Booklet takes precedence over reverse order, and needs two-sided printing as well as the
    // processor's support.
    if (dm.booklet != 0)
        return !(dm.dm.dmFields & DM_DUPLEX) || dm.dm.dmDuplex == DMDUP_SIMPLEX || caps.booklet == 0;
    return dm.pageOrder == 1 && !(caps.pageOrderFlags & REVERSE_PRINT);
}

bool CopiesRefused(const settings::WorkingCopy& copy, const settings::PrintProcCaps& caps)
{
    const settings::CardDevMode& dm = copy.devmode;
    // A count equal to the limit passes, and 0 counts as no request.
    return settings::FeatureMode(copy, settings::kCopiesFeature) == 2 && dm.copies != 0 &&
           dm.copies > caps.copiesLimit;
}

}  // namespace

void CheckPrintProcessor(CardPdev& pdev)
{
    if (!CheckApplies(pdev.printer)) return;
    const settings::WorkingCopy& copy = Settings(pdev);
    const bool asked = settings::FeatureMode(copy, settings::kNupFeature) == 2 ||
                       settings::FeatureMode(copy, settings::kPageOrderFeature) == 2 ||
                       settings::FeatureMode(copy, settings::kCopiesFeature) == 2;
    if (!asked) return;
    // Resetting after a failed read keeps the tests below from using values left by an earlier or
    // partial read.
    if (!settings::ReadPrintProcCaps(pdev.printer, pdev.printerName, &pdev.procCaps)) pdev.procCaps = {};
    if (NupRefused(copy, pdev.procCaps) || PageOrderRefused(copy, pdev.procCaps) ||
        CopiesRefused(copy, pdev.procCaps))
        pdev.outputSuppressed = 1;
}

}  // namespace render
