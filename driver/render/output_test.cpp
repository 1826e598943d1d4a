// The output path, the context checks, the print processor's capabilities and the port values,
// on a device context the test creates through the driver's own entry points.
#include <cstring>

#include "pdev.h"
#include "qvgdi.h"
#include "render_fixture.h"

namespace rendertest {
namespace {

using namespace render;

// Holds one printer handle, one device and at most one context per test. A test that disables its
// context itself must set pdev_ back to null, or TearDown would disable it a second time.
class ContextTest : public PrinterTest {
protected:
    void SetUp() override
    {
        PrinterTest::SetUp();
        printer_ = Open();
        device_ = QvGdiCreateDevice();
    }
    // Undoes the set-up from the inside out: the surface before the context it belongs to, then
    // the printer, then the device the context was bound to. The surface call is also made for
    // contexts that never had a surface.
    void TearDown() override
    {
        if (pdev_ != nullptr) {
            DrvDisableSurface(Handle());
            DrvDisablePDEV(Handle());
        }
        if (printer_ != nullptr) {
            AbortPrinter(printer_);
            ClosePrinter(printer_);
        }
        QvGdiDeleteDevice(device_);
        PrinterTest::TearDown();
    }
    // A context for the stored settings; with `surface` its surface and output buffer too.
    void CreateContext(bool surface = true)
    {
        GDIINFO gdi;
        DEVINFO dev;
        DHPDEV handle = DrvEnablePDEV(nullptr, nullptr, 0, nullptr, sizeof(gdi), &gdi, sizeof(dev), &dev, device_,
                                      nullptr, printer_);
        // A fatal assertion in a helper returns from the helper alone, so the calling test goes on
        // with pdev_ unset.
        ASSERT_NE(handle, nullptr);
        QvGdiBindDevice(device_, handle);
        DrvCompletePDEV(handle, device_);
        // Kept before the surface is enabled, so that TearDown still releases the context when
        // that step fails.
        pdev_ = reinterpret_cast<CardPdev*>(handle);
        if (surface) {
            ASSERT_NE(DrvEnableSurface(handle), nullptr);
        }
    }
    DHPDEV Handle() const { return reinterpret_cast<DHPDEV>(pdev_); }
    // The page surface as GDI hands it to the document entry points.
    SURFOBJ Surface() const
    {
        // The structure is copied while the surface is locked, and the copy is used after the
        // unlock. It needs a context created with its surface.
        SURFOBJ* locked = EngLockSurface(pdev_->surface);
        SURFOBJ copy = *locked;
        EngUnlockSurface(locked);
        return copy;
    }
    // Opens the spooler job that later writes go to. The name is a local string because the
    // structure takes a pointer to writable text; StartDocPrinterW reports failure as 0.
    void StartJob()
    {
        std::u16string name = u"doc";
        DOC_INFO_1W info = {name.data(), nullptr, nullptr};
        ASSERT_NE(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
    }
    // Sizes of the writes offered to the spooler for the latest job, one entry per call. A job
    // must exist, since back() on an empty list is undefined; the result is a copy, so an earlier
    // one does not follow later writes.
    static std::vector<DWORD> Writes() { return QvSpooledJobs().back().writes; }

    HANDLE printer_ = nullptr;
    HDEV device_ = nullptr;
    CardPdev* pdev_ = nullptr;
};

TEST_F(ContextTest, BufferBoundaries)
{
    StoreSettings();
    CreateContext();
    StartJob();
    ASSERT_EQ(pdev_->outputCapacity, kOutputCapacity);
    std::vector<BYTE> bytes(kOutputCapacity + 1, 0x5A);

    // Exactly the capacity fits the empty buffer and leaves as one write.
    ASSERT_EQ(BufferedWrite(*pdev_, bytes.data(), kOutputCapacity), 1);
    EXPECT_TRUE(Writes().empty());
    // The full buffer is not sent when it fills: it waits for this flush or for the next record
    // that finds no room.
    ASSERT_EQ(FlushOutput(*pdev_), 1);
    EXPECT_EQ(Writes(), (std::vector<DWORD>{kOutputCapacity}));

    // With anything buffered, a full-capacity record flushes first.
    ASSERT_EQ(BufferedWrite(*pdev_, bytes.data(), 20), 1);
    ASSERT_EQ(BufferedWrite(*pdev_, bytes.data(), kOutputCapacity), 1);
    EXPECT_EQ(Writes().back(), 20u);

    // One byte over the capacity bypasses the buffer after flushing what it holds.
    ASSERT_EQ(BufferedWrite(*pdev_, bytes.data(), kOutputCapacity + 1), 1);
    std::vector<DWORD> writes = Writes();
    // Four writes are expected by now: the capacity, 20, the capacity again and the capacity plus
    // one. The check also guards the index size() - 2 below.
    ASSERT_GE(writes.size(), 4u);
    EXPECT_EQ(writes[writes.size() - 2], kOutputCapacity);
    EXPECT_EQ(writes.back(), kOutputCapacity + 1);
    // The oversized record never entered the buffer, so the next step starts from an empty one and
    // its fill is exactly F7E0h.
    EXPECT_EQ(pdev_->outputFill, 0u);

    // Two 20-byte heads behind a fill of F7E0h: the second reaches the capacity and flushes first.
    ASSERT_EQ(BufferedWrite(*pdev_, bytes.data(), 0xF7E0), 1);
    // 63456 bytes are buffered here. The first head makes 63476 and causes no write; the second
    // sends those 63476 and is then alone in the buffer with its 20 bytes.
    size_t before = Writes().size();
    ASSERT_EQ(WriteRecord(*pdev_, nullptr, 0, jobstream::JR_PAGE_END), 1);
    EXPECT_EQ(Writes().size(), before);
    ASSERT_EQ(WriteRecord(*pdev_, nullptr, 0, jobstream::JR_JOB_END), 1);
    EXPECT_EQ(Writes().back(), 0xF7E0u + 20);
    EXPECT_EQ(pdev_->outputFill, 20u);

    // Pushes out the last 20-byte head, so that the total below covers every byte handed in and
    // shows none lost or sent twice.
    ASSERT_EQ(FlushOutput(*pdev_), 1);
    EXPECT_EQ(QvSpooledJobs().back().data.size(), 2 * kOutputCapacity + 20 + kOutputCapacity + 1 + 0xF7E0 + 40);
}

TEST_F(ContextTest, WithoutAnOutputBufferEveryRecordGoesStraightToTheSpooler)
{
    StoreSettings();
    CreateContext(false);
    StartJob();
    // The buffer comes with the surface, not with the context, so the capacity is still zero here.
    EXPECT_EQ(pdev_->outputCapacity, 0u);
    ASSERT_EQ(WriteRecord(*pdev_, "ab", 2, jobstream::JR_USER_DATA), 1);
    // The 20-byte head and the 2-byte body go out as separate writes, as there is no buffer to
    // join them in.
    EXPECT_EQ(Writes(), (std::vector<DWORD>{20, 2}));

    // Disabling the surface must bring the capacity back to zero; a stale value would send the
    // next record into a buffer that is gone.
    ASSERT_NE(DrvEnableSurface(Handle()), nullptr);
    DrvDisableSurface(Handle());
    EXPECT_EQ(pdev_->outputCapacity, 0u);
    ASSERT_EQ(WriteRecord(*pdev_, nullptr, 0, jobstream::JR_PAGE_END), 1);
    EXPECT_EQ(Writes().back(), 20u);
}

TEST_F(ContextTest, PartialWritesAreCompletedWithTheRest)
{
    StoreSettings();
    CreateContext();
    StartJob();
    QvSetWriteFault({QvWriteFault::Partial, 100, false, 0});
    // Ten bytes over the capacity, so the data bypasses the buffer and meets the fault at once.
    std::vector<BYTE> bytes(kOutputCapacity + 10, 0x11);
    ASSERT_EQ(BufferedWrite(*pdev_, bytes.data(), static_cast<DWORD>(bytes.size())), 1);
    // The list holds the sizes asked for, not those accepted: the first call offers everything,
    // 100 bytes are taken, and the second offers the capacity less 90.
    EXPECT_EQ(Writes(), (std::vector<DWORD>{kOutputCapacity + 10, kOutputCapacity + 10 - 100}));
    EXPECT_EQ(QvSpooledJobs().back().data, bytes);
}

TEST_F(ContextTest, FailedOrEmptyWriteIsStickyUntilTheDocumentEnds)
{
    // Fail makes the call itself fail with the given code; Zero is a call that succeeds but takes
    // nothing, for which the driver has to supply an error of its own.
    for (QvWriteFault::Kind kind : {QvWriteFault::Fail, QvWriteFault::Zero}) {
        SCOPED_TRACE(kind);
        // Old jobs are dropped so that back() refers to this round's job.
        QvClearSpooledJobs();
        StoreSettings();
        CreateContext();
        StartJob();
        SURFOBJ surface = Surface();
        QvSetWriteFault({kind, 30, false, ERROR_NOT_ENOUGH_MEMORY});
        std::vector<BYTE> plane(jobstream::kPlaneBytes, 1);
        ASSERT_EQ(WriteRecord(*pdev_, "x", 1, jobstream::JR_USER_DATA), 1);  // buffered
        // The plane is the first record that has to reach the spooler, so the fault shows here and
        // not at the buffered record before it.
        EXPECT_EQ(WriteRecord(*pdev_, plane.data(), jobstream::kPlaneBytes, jobstream::JR_PLANE_K), 0);
        // Taken after the failure. Comparing both the data and the number of calls later shows
        // that the spooler is not even asked again.
        const size_t kept = QvSpooledJobs().back().data.size();
        const size_t calls = Writes().size();

        // Records are still formed, but nothing more reaches the spooler, and GDI hears of it.
        EXPECT_EQ(WriteRecord(*pdev_, nullptr, 0, jobstream::JR_PAGE_END), 1);
        // Cleared so that the code checked below must have been set again by DrvSendPage, from
        // what the context remembers, and cannot be a leftover of the failed write.
        SetLastError(0);
        EXPECT_FALSE(DrvSendPage(&surface));
        EXPECT_EQ(GetLastError(), kind == QvWriteFault::Fail ? static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)
                                                           : static_cast<DWORD>(ERROR_WRITE_FAULT));
        EXPECT_FALSE(DrvStartPage(&surface));
        EXPECT_FALSE(DrvEndDoc(&surface, 0));
        EXPECT_EQ(QvSpooledJobs().back().data.size(), kept);
        EXPECT_EQ(Writes().size(), calls);

        // The next document starts clean.
        EXPECT_TRUE(DrvStartDoc(&surface, nullptr, 2));
        EXPECT_TRUE(DrvStartPage(&surface));
        EXPECT_TRUE(DrvSendPage(&surface));
        EXPECT_TRUE(DrvEndDoc(&surface, 0));
        EXPECT_GT(QvSpooledJobs().back().data.size(), kept);

        // The context is given up here because the next round creates a new one; the printer
        // handle stays open, with only its job aborted.
        DrvDisableSurface(Handle());
        DrvDisablePDEV(Handle());
        pdev_ = nullptr;
        AbortPrinter(printer_);
    }
}

TEST_F(ContextTest, DamagedContextIsRefusedByEveryEntryPoint)
{
    StoreSettings();
    CreateContext();
    // A byte image of the intact context, used to undo each damage.
    std::vector<BYTE> saved(reinterpret_cast<BYTE*>(pdev_), reinterpret_cast<BYTE*>(pdev_) + sizeof(CardPdev));
    // Each entry overwrites two bytes at a field's offset, leaving the rest of the context intact,
    // so one wrong field alone must be enough for a refusal.
    struct Damage { const char* name; size_t offset; WORD value; };
    const Damage kDamages[] = {
        {"end mark", offsetof(CardPdev, endMark), 0x8941},
        {"start mark", offsetof(CardPdev, startMark), 0},
        {"size", offsetof(CardPdev, size), 12},
    };
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        std::memcpy(reinterpret_cast<BYTE*>(pdev_) + d.offset, &d.value, sizeof(d.value));
        DHPDEV bad = Handle();
        SURFOBJ surface = {};
        // The document and banding calls get no context handle; they reach the context through
        // this member.
        surface.dhpdev = bad;
        POINTL origin;
        const int live = QvGdiLiveObjects();
        // Passes only if the call failed and left ERROR_INVALID_PARAMETER, then clears the code so
        // that the next call has to set it itself. The argument is evaluated first, so the code is
        // read after the call. Functions without a result pass true and are judged by the code
        // alone.
        auto refused = [](bool failed) {
            bool ok = failed && GetLastError() == static_cast<DWORD>(ERROR_INVALID_PARAMETER);
            SetLastError(0);
            return ok;
        };
        SetLastError(0);
        EXPECT_TRUE(refused(DrvEnableSurface(bad) == nullptr));
        DrvDisableSurface(bad);
        EXPECT_TRUE(refused(true));
        DrvCompletePDEV(bad, device_);
        EXPECT_TRUE(refused(true));
        // The refusal must leave the memory allocated, because the calls below and the restore at
        // the end of the round still use it.
        DrvDisablePDEV(bad);
        EXPECT_TRUE(refused(true));
        EXPECT_TRUE(refused(!DrvResetPDEV(bad, bad)));
        EXPECT_TRUE(refused(!DrvStartDoc(&surface, nullptr, 1)));
        EXPECT_TRUE(refused(!DrvStartPage(&surface)));
        EXPECT_TRUE(refused(!DrvSendPage(&surface)));
        EXPECT_TRUE(refused(!DrvEndDoc(&surface, 0)));
        EXPECT_TRUE(refused(!DrvStartBanding(&surface, &origin)));
        EXPECT_TRUE(refused(!DrvNextBand(&surface, &origin)));
        EXPECT_TRUE(refused(DrvQueryFont(bad, 0, 0, nullptr) == nullptr));
        EXPECT_TRUE(refused(DrvQueryFontTree(bad, 0, 0, 0, nullptr) == nullptr));
        EXPECT_TRUE(refused(DrvQueryFontData(bad, nullptr, 0, 0, nullptr, nullptr, 0) == LONG(FD_ERROR)));
        // A null surface and a null handle must be refused with the same code as a damaged
        // context.
        EXPECT_TRUE(refused(!DrvStartPage(nullptr)));
        EXPECT_TRUE(refused(DrvEnableSurface(nullptr) == nullptr));
        // Nothing was freed or changed.
        EXPECT_EQ(QvGdiLiveObjects(), live);
        // Restores every byte, so the damages do not add up and TearDown gets a context it can
        // release. The reset that follows shows that the restored context is accepted again.
        std::memcpy(pdev_, saved.data(), saved.size());
        EXPECT_TRUE(DrvResetPDEV(Handle(), Handle()));
    }
}

TEST_F(ContextTest, PrintProcessorCapabilitiesDecideWhetherTheJobIsWritten)
{
    struct Case {
        const char* name;
        DWORD attributes;
        const char16_t* port;
        DWORD level, nupOptions, pageOrderFlags, copyLimit;
        DWORD copies, nup, pageOrder, booklet;
        WORD suppressed;
    };
    // Copies may equal the limit: 10 of 10 is written, 11 is not. An n-up of 4 needs bit 3 of the
    // options, 0x8. Booklet is refused on a simplex job even though the processor offers it. The
    // cases that skip the check all ask for 11 copies against a limit of 10, so they would be
    // suppressed if the check ran.
    const Case kCases[] = {
        {"copies within the limit", 0, u"USB001", 1, 0x1, 0, 10, 10, 0, 0, 0, 0},
        {"copies above the limit", 0, u"USB001", 1, 0x1, 0, 10, 11, 0, 0, 0, 1},
        {"n-up the processor offers", 0, u"USB001", 1, 0x8, 0, 999, 1, 4, 0, 0, 0},
        {"n-up it does not offer", 0, u"USB001", 1, 0x1, 0, 999, 1, 4, 0, 0, 1},
        {"reverse order without support", 0, u"USB001", 1, 0x1, 0, 999, 1, 0, 1, 0, 1},
        {"reverse order supported", 0, u"USB001", 1, 0x1, REVERSE_PRINT, 999, 1, 0, 1, 0, 0},
        {"booklet on a simplex job", 0, u"USB001", 1, 0x1, BOOKLET_PRINT, 999, 1, 0, 0, 1, 1},
        {"direct printing skips the check", 0x2, u"USB001", 1, 0x1, 0, 10, 11, 0, 0, 0, 0},
        {"raw-only skips the check", PRINTER_ATTRIBUTE_RAW_ONLY, u"USB001", 1, 0x1, 0, 10, 11, 0, 0, 0, 0},
        {"FILE port skips the check", 0, u"file:", 1, 0x1, 0, 10, 11, 0, 0, 0, 0},
        {"caps of another level skip the check", 0, u"USB001", 2, 0x1, 0, 10, 11, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, so no setting carries over from the one before.
        settings::BuildDefaults(&copy_, nullptr, kPrinter);
        copy_.devmode.copies = c.copies;
        copy_.devmode.nup = c.nup;
        copy_.devmode.pageOrder = c.pageOrder;
        copy_.devmode.booklet = c.booklet;
        StoreSettings(c.attributes, c.port);
        // Settings and capabilities must both be stored before the context is created, as the
        // decision is read from the new context without any further call.
        StorePrintProcCaps(c.level, c.nupOptions, c.pageOrderFlags, c.copyLimit);
        CreateContext();
        EXPECT_EQ(pdev_->outputSuppressed, c.suppressed);
        DrvDisableSurface(Handle());
        DrvDisablePDEV(Handle());
        pdev_ = nullptr;
    }
}

TEST_F(ContextTest, SuppressedContextWritesNoJobRecords)
{
    // One copy more than the limit of 10 stored below, which is enough to suppress the output.
    copy_.devmode.copies = 11;
    StoreSettings();
    StorePrintProcCaps(1, 0x1, 0, 10);
    CreateContext();
    ASSERT_EQ(pdev_->outputSuppressed, 1);
    StartJob();
    SURFOBJ surface = Surface();
    ASSERT_TRUE(DrvStartDoc(&surface, nullptr, 1));
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(DrvStartPage(&surface));
        ASSERT_TRUE(DrvSendPage(&surface));
    }
    // Suppression is not an error: each document call still reports success, and only the spooled
    // data stays empty.
    ASSERT_TRUE(DrvEndDoc(&surface, 0));
    EXPECT_TRUE(QvSpooledJobs().back().data.empty());
}

TEST_F(ContextTest, EnableFailuresReleaseWhatWasMade)
{
    StoreSettings();
    GDIINFO gdi;
    DEVINFO dev;
    // The named call fails the next time it is made, here in the middle of creating the context.
    QvGdiFailNext("EngCreatePalette");
    EXPECT_EQ(DrvEnablePDEV(nullptr, nullptr, 0, nullptr, sizeof(gdi), &gdi, sizeof(dev), &dev, device_, nullptr,
                            printer_),
              nullptr);
    EXPECT_EQ(DrvEnablePDEV(nullptr, nullptr, 0, nullptr, sizeof(gdi), &gdi, sizeof(dev), &dev, device_, nullptr,
                            reinterpret_cast<HANDLE>(0x99)),
              nullptr);
    // Neither failed creation, the one without a palette or the one with a bad printer handle, may
    // leave an object behind.
    EXPECT_EQ(QvGdiLiveObjects(), 0);

    CreateContext(false);
    // The second step fails when the bitmap already exists, so the count of one below also shows
    // that the bitmap was released again.
    for (const char* step : {"EngCreateBitmap", "EngAssociateSurface"}) {
        SCOPED_TRACE(step);
        QvGdiFailNext(step);
        SetLastError(0);
        EXPECT_EQ(DrvEnableSurface(Handle()), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(QvGdiLiveObjects(), 1);  // the palette alone
        EXPECT_EQ(pdev_->outputCapacity, 0u);
    }
    // The two failures must leave the context usable, so a third attempt succeeds.
    HSURF surface = DrvEnableSurface(Handle());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(DrvEnableSurface(Handle()), surface);  // the existing surface is reused
}

TEST_F(ContextTest, GdiInfoIsCutToTheCallersSize)
{
    StoreSettings();
    // Larger than the structure and filled with a pattern, so that a write past the stated size
    // shows. With a size of 100 the driver may fill bytes 0 to 99, and byte 100 must keep its CCh.
    BYTE gdi[sizeof(GDIINFO) + 8];
    std::memset(gdi, 0xCC, sizeof(gdi));
    DEVINFO dev;
    DHPDEV handle = DrvEnablePDEV(nullptr, nullptr, 0, nullptr, 100, reinterpret_cast<GDIINFO*>(gdi), sizeof(dev),
                                  &dev, device_, nullptr, printer_);
    ASSERT_NE(handle, nullptr);
    // Stored only so that TearDown releases the context; this test neither binds it to the device
    // nor enables a surface.
    pdev_ = reinterpret_cast<CardPdev*>(handle);
    EXPECT_EQ(reinterpret_cast<GDIINFO*>(gdi)->ulVersion, 0x400u);
    EXPECT_EQ(gdi[100], 0xCC);
}

TEST_F(ContextTest, BandSequencerEndsThePageAfterItsOneBand)
{
    copy_.devmode.sideA.k_mode = 64;  // two pages per card
    StoreSettings();
    CreateContext();
    StartJob();
    SURFOBJ surface = Surface();
    pdev_->banding = 1;  // as GDI would drive a banding surface
    ASSERT_TRUE(DrvStartDoc(&surface, nullptr, 1));
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(DrvStartPage(&surface));
        // A start value that is neither of the expected answers, so both calls must really write
        // the origin.
        POINTL origin = {7, 7};
        ASSERT_TRUE(DrvStartBanding(&surface, &origin));
        EXPECT_EQ(origin.x, 0);
        EXPECT_EQ(origin.y, 0);
        ASSERT_TRUE(DrvNextBand(&surface, &origin));
        // An origin of -1, -1 tells GDI that no band is left.
        EXPECT_EQ(origin.x, -1);
        EXPECT_EQ(origin.y, -1);
        // DrvNextBand has closed the page itself, which is why DrvSendPage below must succeed
        // without ending it again.
        EXPECT_FALSE(pdev_->jobState & kPageOpen);
        ASSERT_TRUE(DrvSendPage(&surface));  // nothing more on a banding surface
    }
    ASSERT_TRUE(DrvEndDoc(&surface, 0));
    // Two pages give a single page end because both belong to one card; ending a page twice would
    // show up here as an extra record.
    const std::vector<DWORD> want = {jobstream::JR_JOB_HEADER, jobstream::JR_PAGE_END, jobstream::JR_JOB_END};
    EXPECT_EQ(Types(LastJobRecords()), want);
}

TEST_F(PrinterTest, PortAddressFromTheMonitorsValues)
{
    BYTE out[32];
    // Nothing stored: no address.
    EXPECT_EQ(PortAddress(kPrinter, out, sizeof(out)), 0u);
    // The buffer was not initialised, so the zero must have been written by the call even though
    // it found nothing.
    EXPECT_EQ(out[0], 0);

    // The result is a kind byte followed by the address: 3 with 16 bytes for IPv6, 2 with 4 bytes
    // for IPv4, 1 with a two-byte device index for USB. Here that makes 1 + 16 = 17.
    const std::vector<BYTE> v6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    SetPortValue(u"QV-4100N Port", u"IPv4v6", {1});
    SetPortValue(u"QV-4100N Port", u"IPaddr", v6);
    ASSERT_EQ(PortAddress(kPrinter, out, sizeof(out)), 17u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(std::vector<BYTE>(out + 1, out + 17), v6);
    // The whole size is reported as used and the kind is kept, but the address is left out rather
    // than cut. The byte after the kind held FEh from the call before, so the zero shows that it
    // was cleared.
    ASSERT_EQ(PortAddress(kPrinter, out, 10), 10u);  // no room for the address
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 0);

    SetPortValue(u"QV-4100N Port", u"IPv4v6", {0});
    // Six bytes are stored, but an IPv4 address takes only the first four, so the result is 1 + 4
    // = 5 bytes long.
    SetPortValue(u"QV-4100N Port", u"IPaddr", {127, 0, 0, 9, 0xAA, 0xBB});
    ASSERT_EQ(PortAddress(kPrinter, out, sizeof(out)), 5u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 5), (std::vector<BYTE>{2, 127, 0, 0, 9}));

    // A USB device index wins; 15 is no index.
    SetPortValue(u"QV-4100U Port", u"ScsiId", {15});
    EXPECT_EQ(ReadDeviceIndex(kPrinter), -1);
    // Without a valid index the lookup falls back to the IPv4 address stored above.
    EXPECT_EQ(PortAddress(kPrinter, out, sizeof(out)), 5u);
    // 14 is accepted as an index. The IPv4 values are still stored, so the three-byte answer shows
    // which source comes first.
    SetPortValue(u"QV-4100U Port", u"ScsiId", {0x0E});
    ASSERT_EQ(PortAddress(kPrinter, out, sizeof(out)), 3u);
    EXPECT_EQ(std::vector<BYTE>(out, out + 3), (std::vector<BYTE>{1, 0, 0x0E}));

    EXPECT_EQ(PortAddress(u"", out, sizeof(out)), 0u);
    // Usable port values are still stored, so the zero comes from the missing buffer and not from
    // missing data.
    EXPECT_EQ(PortAddress(kPrinter, nullptr, sizeof(out)), 0u);
    EXPECT_EQ(PortAddress(u"No Such Printer", out, sizeof(out)), 0u);
}

}  // namespace
}  // namespace rendertest
