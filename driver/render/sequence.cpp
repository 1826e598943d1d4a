// Documents, pages and bands: when the driver's own records are written, when a page is
// composed, and the output path (record writer, 64 KB buffer, WritePrinter loop, sticky failure).
#include <algorithm>
#include <cstring>
#include <vector>

#include "pdev.h"
#include "winspool.h"

namespace render {

namespace {

// The output bytes start kOutputHeadRoom into the work block, and outputFill counts from this
// address. DrvEnableSurface allocates the block and DrvDisableSurface frees it.
BYTE* OutputData(CardPdev& pdev) { return pdev.workBlock + kOutputHeadRoom; }

// Hands bytes to the spooler until all are taken or a write fails. A write that reports success
// with nothing written would repeat for ever: it counts as a failed write.
int WriteThrough(CardPdev& pdev, const BYTE* bytes, DWORD length)
{
    // Once kWriteFailed is set the spooler is not called again, so later output of the same
    // document is dropped without a retry. An empty write still answers 0 in that state.
    while (length > 0 && !(pdev.jobState & kWriteFailed)) {
        DWORD written = 0;
        if (!WritePrinter(pdev.printer, const_cast<BYTE*>(bytes), length, &written)) {
            DWORD error = GetLastError();
            // Answer passes this code to SetLastError, so a failure that left no error code is
            // given one.
            pdev.writeError = error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
            pdev.jobState |= kWriteFailed;
            break;
        }
        // A count above what was offered would wrap the unsigned length below zero and send the
        // loop past the end of the data.
        if (written == 0 || written > length) {
            pdev.writeError = ERROR_WRITE_FAULT;
            pdev.jobState |= kWriteFailed;
            break;
        }
        // A partial write goes on from where it stopped: if 40000 of 65000 bytes are taken, the
        // next call offers the remaining 25000.
        bytes += written;
        length -= written;
    }
    return (pdev.jobState & kWriteFailed) ? 0 : 1;
}

void WriteJobHeader(CardPdev& pdev)
{
    if (pdev.pageNumber != 1 || pdev.outputSuppressed) return;
    jobstream::JobHeaderPayload header = JobHeader(Settings(pdev));
    WriteRecord(pdev, &header, sizeof(header), jobstream::JR_JOB_HEADER);
}

// The end-of-document records: a side's group cut short is closed, then the job ends.
void EndDocumentRecords(CardPdev& pdev)
{
    // Cleared ahead of the suppression test, so a document without output resets it too.
    pdev.settings.devmode.fileErrorLatch = 0;
    if (pdev.outputSuppressed) return;
    if (jobstream::DocumentEndClosesSide(Grouping(pdev), pdev.pageNumber))
        WriteRecord(pdev, nullptr, 0, jobstream::JR_PAGE_END);
    WriteRecord(pdev, nullptr, 0, jobstream::JR_JOB_END);
}

// Entry points answer FALSE while the document's output has failed, so GDI ends the job
// instead of taking the page as printed.
BOOL Answer(const CardPdev& pdev)
{
    if (!(pdev.jobState & kWriteFailed)) return TRUE;
    SetLastError(pdev.writeError);
    return FALSE;
}

// Runs for every page. Only page one writes the job header, and it goes ahead of the held records.
// kJobOpen is what later makes DrvEndDoc write the closing records, so a document that never
// reached a page gets none.
void BeginFirstPage(CardPdev& pdev)
{
    if (pdev.pageCount == 1) {
        WriteJobHeader(pdev);
        WriteHeldRecords(pdev);
        pdev.jobState |= kJobOpen;
    }
    pdev.jobState |= kPageOpen;
}

void ComposeBand(CardPdev& pdev, const SURFOBJ* surface)
{
    if (!(pdev.bands[pdev.bandIndex].flags & 1)) return;
    // Erasing has to come before composing: a page composed with an erase still due would pick up
    // what an earlier one left.
    EraseDue(pdev);
    pdev.bandBits = static_cast<BYTE*>(surface->pvBits);
    ComposePage(pdev);
}

}  // namespace

int FlushOutput(CardPdev& pdev)
{
    if (pdev.outputFill == 0) return (pdev.jobState & kWriteFailed) ? 0 : 1;
    DWORD fill = pdev.outputFill;
    // Emptied before the write, so bytes that fail are discarded and not offered again by the next
    // flush.
    pdev.outputFill = 0;
    return WriteThrough(pdev, OutputData(pdev), fill);
}

// Answers 1 once the bytes are in the buffer, which does not mean the spooler took them; a failed
// flush shows in kWriteFailed and reaches GDI through Answer. While outputCapacity is 0, every
// non-empty write goes straight to the spooler.
int BufferedWrite(CardPdev& pdev, const void* bytes, DWORD length)
{
    if (length == 0) return 1;
    const BYTE* data = static_cast<const BYTE*>(bytes);
    if (length <= pdev.outputCapacity) {
        // Flushes on reaching the capacity, not just on passing it. With a capacity of 100 and 60
        // bytes waiting, a write of 40 flushes the 60 and leaves a fill of 40.
        if (pdev.outputFill + length >= pdev.outputCapacity) FlushOutput(pdev);
        std::memcpy(OutputData(pdev) + pdev.outputFill, data, length);
        pdev.outputFill += length;
        return 1;
    }
    // The waiting bytes are older and must reach the spooler before this block.
    if (pdev.outputFill != 0) FlushOutput(pdev);
    return WriteThrough(pdev, data, length);
}

int WriteRecord(CardPdev& pdev, const void* payload, DWORD length, DWORD type, DWORD value)
{
    jobstream::RecordSink sink = [&pdev](const void* bytes, DWORD size) { return BufferedWrite(pdev, bytes, size) != 0; };
    return jobstream::WriteRecord(sink, type, payload, length, value) ? 1 : 0;
}

jobstream::CardGrouping Grouping(const CardPdev& pdev)
{
    const settings::CardDevMode& dm = Settings(pdev).devmode;
    return {dm.side, jobstream::SideGroupSize(dm.sideA.mode, dm.sideA.k_mode, dm.sideA.uv_mode),
            jobstream::SideGroupSize(dm.sideB.mode, dm.sideB.k_mode, dm.sideB.uv_mode)};
}

jobstream::JobHeaderPayload JobHeader(const settings::WorkingCopy& copy)
{
    const settings::CardDevMode& dm = copy.devmode;
    jobstream::JobHeaderPayload header = {};
    header.copies = dm.copies;
    // Bit 0 of jobFlags is merged into the side byte, while bits 0x02 and 0x10 become header flags
    // below. A jobFlags of 0x12 sets both header flags and leaves the side byte as it was.
    header.side = static_cast<BYTE>(dm.side | (dm.jobFlags & 0x01));
    header.headerByte = dm.jobHeaderByte;
    header.magnetic = dm.magnetic;
    header.ic = dm.IC;
    if (dm.jobFlags & 0x02) header.jobFlags |= jobstream::kJobFlagTurnAfterLoad;
    if (dm.jobFlags & 0x10) header.jobFlags |= jobstream::kJobFlagBackFirst;
    return header;
}

// Appends one complete record, framing included, to the block kept until the first page. On any
// refusal it answers 0 and the records already held stay as they were.
int HoldRecord(CardPdev& pdev, const void* payload, DWORD length, DWORD type)
{
    // A bound on what an application can park before its first page.
    constexpr DWORD kMostHeld = 1u << 20;
    std::vector<BYTE> record;
    jobstream::RecordSink sink = [&record](const void* bytes, DWORD size) {
        record.insert(record.end(), static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
        return true;
    };
    if (length > kMostHeld || !jobstream::WriteRecord(sink, type, payload, length)) return 0;
    // Compared by subtraction so the sum cannot overflow; heldBytes never exceeds the bound. With
    // 1048000 bytes held, a record of up to 576 still fits.
    if (record.size() > kMostHeld - pdev.heldBytes) return 0;
    const DWORD total = pdev.heldBytes + static_cast<DWORD>(record.size());
    BYTE* held = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, total));
    if (held == nullptr) return 0;
    if (pdev.heldBytes != 0) std::memcpy(held, pdev.heldRecords, pdev.heldBytes);
    std::memcpy(held + pdev.heldBytes, record.data(), record.size());
    // Frees the old block and zeroes heldBytes, so it must follow both copies and the computing of
    // the total.
    DropHeldRecords(pdev);
    pdev.heldRecords = held;
    pdev.heldBytes = total;
    return 1;
}

void WriteHeldRecords(CardPdev& pdev)
{
    // The records were framed when they were held, so they go out as plain bytes. Under
    // suppression they are dropped unwritten.
    if (pdev.heldRecords != nullptr && !pdev.outputSuppressed) BufferedWrite(pdev, pdev.heldRecords, pdev.heldBytes);
    DropHeldRecords(pdev);
}

void DropHeldRecords(CardPdev& pdev)
{
    if (pdev.heldRecords != nullptr) GlobalFree(pdev.heldRecords);
    pdev.heldRecords = nullptr;
    pdev.heldBytes = 0;
}

void EndPageRecords(CardPdev& pdev)
{
    if (pdev.outputSuppressed) return;
    if (jobstream::PageEndsSide(Grouping(pdev), pdev.pageNumber)) WriteRecord(pdev, nullptr, 0, jobstream::JR_PAGE_END);
}

}  // namespace render

using namespace render;

BOOL DrvStartDoc(SURFOBJ* surface, LPWSTR /*document*/, DWORD /*jobId*/)
{
    CardPdev* pdev = ValidPdev(surface);
    if (pdev == nullptr) return FALSE;
    // Covers a page composed with no page start before it; DrvStartPage erases all layers itself.
    pdev->eraseDue = kEraseAll;
    FlushOutput(*pdev);
    return Answer(*pdev);
}

BOOL DrvStartPage(SURFOBJ* surface)
{
    CardPdev* pdev = ValidPdev(surface);
    if (pdev == nullptr) return FALSE;
    EraseAllLayers(*pdev);
    ++pdev->pageCount;
    ++pdev->pageNumber;
    // A banded page is not opened here: DrvNextBand does that on its first call for the page.
    if (pdev->banding) {
        pdev->passes = 1;
        pdev->passesLeft = 1;
        return Answer(*pdev);
    }
    BeginFirstPage(*pdev);
    SelectBand(*pdev, 0);  // layer 0 is white already: all layers were erased above
    pdev->passes = 1;
    return Answer(*pdev);
}

BOOL DrvSendPage(SURFOBJ* surface)
{
    CardPdev* pdev = ValidPdev(surface);
    if (pdev == nullptr) return FALSE;
    // For a banded surface the last DrvNextBand has already closed and flushed the page.
    if (pdev->banding) return Answer(*pdev);
    if (pdev->bandIndex == 0) ComposeBand(*pdev, surface);
    // The erase is only noted here; EraseDue or the next page start carries it out.
    pdev->eraseDue = std::max<LONG>(pdev->eraseDue, kEraseLayer0);
    EndPageRecords(*pdev);
    pdev->jobState &= ~kPageOpen;
    FlushOutput(*pdev);
    return Answer(*pdev);
}

BOOL DrvEndDoc(SURFOBJ* surface, FLONG /*flags*/)
{
    CardPdev* pdev = ValidPdev(surface);
    if (pdev == nullptr) return FALSE;
    if (pdev->jobState & kJobOpen) {
        EndDocumentRecords(*pdev);
        pdev->jobState &= ~kJobOpen;
    }
    // Frees records held for a document that never began a page.
    DropHeldRecords(*pdev);
    FlushOutput(*pdev);
    // Taken before the resets below, which clear the failure bit and error code it reads. Those
    // resets let the next document start without this one's failure.
    BOOL answer = Answer(*pdev);
    pdev->pageCount = 0;
    pdev->pageNumber = 0;
    pdev->jobState = 0;
    pdev->writeError = 0;
    return answer;
}

BOOL DrvStartBanding(SURFOBJ* surface, POINTL* origin)
{
    CardPdev* pdev = ValidPdev(surface);
    if (pdev == nullptr) return FALSE;
    SelectBand(*pdev, 0);
    if (origin != nullptr) *origin = pdev->bandOrigin;
    EraseLayer0(*pdev);
    return Answer(*pdev);
}

BOOL DrvNextBand(SURFOBJ* surface, POINTL* origin)
{
    CardPdev* pdev = ValidPdev(surface);
    if (pdev == nullptr) return FALSE;
    // True only for the first band of the first pass, so the page is opened once however many
    // bands follow.
    if (pdev->bandIndex == 0 && pdev->bandPass == 0) BeginFirstPage(*pdev);
    ComposeBand(*pdev, surface);
    EraseLayer0(*pdev);

    POINTL next;
    // Bands advance first, then passes, then the page ends. With one band and one pass, a single
    // call opens, composes and closes the page.
    if (pdev->bandIndex + 1 < pdev->bandCount) {
        SelectBand(*pdev, pdev->bandIndex + 1);
        next = pdev->bandOrigin;
    } else if (--pdev->passesLeft > 0) {
        ++pdev->bandPass;
        SelectBand(*pdev, 0);
        next = pdev->bandOrigin;
    } else {
        EndPageRecords(*pdev);
        pdev->jobState &= ~kPageOpen;
        FlushOutput(*pdev);
        SelectBand(*pdev, 0);
        // Reloaded so that another run through the bands counts its passes from the start.
        pdev->passesLeft = pdev->passes;
        pdev->bandPass = 0;
        // An origin of (-1, -1) tells GDI that no bands are left on this page.
        next = {-1, -1};
    }
    if (origin != nullptr) *origin = next;
    return Answer(*pdev);
}
