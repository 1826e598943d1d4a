#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "qvgdi.h"
#include "windows.h"

namespace {

class EngineTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        QvGdiClearFailures();
        QvGdiSetRecording(false);
        QvGdiClearCalls();
    }
};

TEST_F(EngineTest, TopDownBitmapHasItsStrideAndStartsZeroed)
{
    HSURF surface = reinterpret_cast<HSURF>(EngCreateBitmap({5, 4}, 16, BMF_24BPP, BMF_TOPDOWN, nullptr));
    ASSERT_NE(surface, nullptr);
    SURFOBJ* object = EngLockSurface(surface);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->pvScan0, object->pvBits);
    EXPECT_EQ(object->lDelta, 16);
    EXPECT_EQ(object->cjBits, 64u);
    EXPECT_EQ(object->iBitmapFormat, static_cast<ULONG>(BMF_24BPP));
    EXPECT_EQ(object->iType, STYPE_BITMAP);
    const BYTE* bits = static_cast<const BYTE*>(object->pvBits);
    EXPECT_TRUE(std::all_of(bits, bits + 64, [](BYTE b) { return b == 0; }));
    EngUnlockSurface(object);
    EXPECT_TRUE(EngDeleteSurface(surface));
    EXPECT_EQ(EngLockSurface(surface), nullptr);

    // A stride too narrow for the width, or an unknown format, makes no bitmap.
    EXPECT_EQ(EngCreateBitmap({6, 4}, 16, BMF_24BPP, BMF_TOPDOWN, nullptr), nullptr);
    EXPECT_EQ(EngCreateBitmap({6, 4}, 0, 99, BMF_TOPDOWN, nullptr), nullptr);
}

// A page-sized bitmap asked for zeroed is zero even when it takes the memory a deleted one drew
// on; one made with BMF_NOZEROINIT has its full size, whatever it holds.
TEST_F(EngineTest, PageSizedBitmapsStartZeroedUnlessAskedNotTo)
{
    constexpr LONG kWidth = 2072, kHeight = 1328 * 5;
    for (FLONG second : {FLONG{BMF_TOPDOWN | BMF_NOZEROINIT}, FLONG{BMF_TOPDOWN}}) {
        HSURF drawn = reinterpret_cast<HSURF>(
            EngCreateBitmap({kWidth, kHeight}, 0, BMF_24BPP, BMF_TOPDOWN | BMF_NOZEROINIT, nullptr));
        ASSERT_NE(drawn, nullptr);
        SURFOBJ* object = EngLockSurface(drawn);
        std::memset(object->pvBits, 0xA5, object->cjBits);
        EngUnlockSurface(object);
        EXPECT_TRUE(EngDeleteSurface(drawn));

        HSURF next = reinterpret_cast<HSURF>(EngCreateBitmap({kWidth, kHeight}, 0, BMF_24BPP, second, nullptr));
        ASSERT_NE(next, nullptr);
        object = EngLockSurface(next);
        ASSERT_EQ(object->cjBits, static_cast<ULONG>(kWidth * 3 * kHeight));
        BYTE* bits = static_cast<BYTE*>(object->pvBits);
        if ((second & BMF_NOZEROINIT) == 0) {
            EXPECT_TRUE(std::all_of(bits, bits + object->cjBits, [](BYTE b) { return b == 0; }));
        }
        std::memset(bits, 0x5A, object->cjBits);  // all of it is the bitmap's to write
        EngUnlockSurface(object);
        EXPECT_TRUE(EngDeleteSurface(next));
    }
}

TEST_F(EngineTest, BottomUpBitmapStartsAtTheLastLine)
{
    HSURF surface = reinterpret_cast<HSURF>(EngCreateBitmap({4, 3}, 12, BMF_24BPP, 0, nullptr));
    SURFOBJ* object = EngLockSurface(surface);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->pvScan0, static_cast<BYTE*>(object->pvBits) + 24);
    EXPECT_EQ(object->lDelta, -12);
    EngUnlockSurface(object);
    EngDeleteSurface(surface);
}

TEST_F(EngineTest, EraseFillsTheClippedRectangleWithTheColourBytes)
{
    HSURF surface = reinterpret_cast<HSURF>(EngCreateBitmap({4, 3}, 12, BMF_24BPP, BMF_TOPDOWN, nullptr));
    SURFOBJ* object = EngLockSurface(surface);
    RECTL rect = {2, 1, 10, 10};  // reaches past the right and bottom edges
    ASSERT_TRUE(EngEraseSurface(object, &rect, 0x00332211));
    const BYTE* bits = static_cast<const BYTE*>(object->pvBits);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const BYTE* pixel = bits + y * 12 + x * 3;
            bool inside = x >= 2 && y >= 1;
            EXPECT_EQ(pixel[0], inside ? 0x11 : 0) << x << "," << y;
            EXPECT_EQ(pixel[2], inside ? 0x33 : 0) << x << "," << y;
        }
    RECTL all = {0, 0, 4, 3};
    ASSERT_TRUE(EngEraseSurface(object, &all, 0xFFFFFFFF));
    EXPECT_TRUE(std::all_of(bits, bits + 36, [](BYTE b) { return b == 0xFF; }));
    EngUnlockSurface(object);
    EngDeleteSurface(surface);
}

// A page-sized surface is erased by several threads, each taking its own rows: every row of the
// rectangle, and nothing beside it, takes the colour, whichever way the lines run.
TEST_F(EngineTest, ErasingAPageSizedSurfaceFillsEveryRowOfTheRectangle)
{
    constexpr LONG kWidth = 2072, kHeight = 2657;  // 16.5 MB at 24 bits
    for (FLONG flags : {FLONG{BMF_TOPDOWN}, FLONG{0}}) {
        HSURF surface = reinterpret_cast<HSURF>(EngCreateBitmap({kWidth, kHeight}, 0, BMF_24BPP, flags, nullptr));
        ASSERT_NE(surface, nullptr);
        SURFOBJ* object = EngLockSurface(surface);
        const BYTE* bits = static_cast<const BYTE*>(object->pvBits);
        RECTL all = {0, 0, kWidth, kHeight};
        ASSERT_TRUE(EngEraseSurface(object, &all, 0xFFFFFFFF));
        EXPECT_TRUE(std::all_of(bits, bits + object->cjBits, [](BYTE b) { return b == 0xFF; }));

        RECTL inner = {1, 3, kWidth - 2, kHeight - 5};
        ASSERT_TRUE(EngEraseSurface(object, &inner, 0x00332211));
        size_t wrong = 0;
        for (LONG y = 0; y < kHeight; ++y) {
            const BYTE* row = static_cast<const BYTE*>(object->pvScan0) + static_cast<ptrdiff_t>(y) * object->lDelta;
            for (LONG x = 0; x < kWidth; ++x) {
                const bool inside = x >= inner.left && x < inner.right && y >= inner.top && y < inner.bottom;
                const BYTE* pixel = row + 3 * x;
                wrong += inside ? pixel[0] != 0x11 || pixel[1] != 0x22 || pixel[2] != 0x33
                                : pixel[0] != 0xFF || pixel[1] != 0xFF || pixel[2] != 0xFF;
            }
        }
        EXPECT_EQ(wrong, 0u) << "flags " << flags;
        EngUnlockSurface(object);
        EngDeleteSurface(surface);
    }
}

TEST_F(EngineTest, AssociationGivesTheSurfaceItsDeviceContextAndHooks)
{
    HDEV device = QvGdiCreateDevice();
    int context = 0;
    QvGdiBindDevice(device, reinterpret_cast<DHPDEV>(&context));
    HSURF surface = reinterpret_cast<HSURF>(EngCreateBitmap({4, 4}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr));
    ASSERT_TRUE(EngAssociateSurface(surface, device, HOOK_BITBLT | HOOK_TEXTOUT));
    ASSERT_TRUE(EngMarkBandingSurface(surface));
    QvGdiSurfaceInfo info;
    ASSERT_TRUE(QvGdiGetSurfaceInfo(surface, &info));
    EXPECT_EQ(info.device, device);
    EXPECT_EQ(info.hooks, static_cast<FLONG>(HOOK_BITBLT | HOOK_TEXTOUT));
    EXPECT_TRUE(info.banding);
    EXPECT_EQ(info.lineBytes, 12);
    SURFOBJ* object = EngLockSurface(surface);
    EXPECT_EQ(object->dhpdev, reinterpret_cast<DHPDEV>(&context));
    EXPECT_EQ(object->hdev, device);
    EngUnlockSurface(object);

    EXPECT_FALSE(EngAssociateSurface(surface, reinterpret_cast<HDEV>(0x1234), 0));
    EngDeleteSurface(surface);
    QvGdiDeleteDevice(device);
}

TEST_F(EngineTest, PalettesByModeAndInjectedFailuresAreRecorded)
{
    QvGdiSetRecording(true);
    HPALETTE rgb = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(QvGdiPaletteMode(rgb), static_cast<ULONG>(PAL_RGB));
    EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, nullptr, 0, 0, 0), nullptr);

    QvGdiFailNext("EngCreateBitmap");
    EXPECT_EQ(EngCreateBitmap({4, 4}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr), nullptr);
    HBITMAP bitmap = EngCreateBitmap({4, 4}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
    EXPECT_NE(bitmap, nullptr);
    EXPECT_TRUE(EngDeletePalette(rgb));
    EXPECT_EQ(QvGdiPaletteMode(rgb), 0u);
    EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));

    std::vector<QvGdiCall> calls = QvGdiCalls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].function, "EngCreatePalette");
    EXPECT_EQ(calls[2].function, "EngCreateBitmap");
    EXPECT_EQ(calls[2].detail, "4x4 line=0 format=5 flags=0x1");
    EXPECT_EQ(calls[5].function, "EngDeleteSurface");
}

}  // namespace
