// Work in parts on the machine's cores gives what one pass gives.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "composition.h"

namespace render {
namespace {

TEST(Parts, EveryIndexOnceInContiguousParts)
{
    // The sizes cover no work, fewer items than the grain and a whole plane. With 7 items and a
    // grain of 64, 7 / 64 is 0 and is raised to one part.
    for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(1000), size_t(kPlaneBytes)}) {
        for (size_t grain : {size_t(1), size_t(64), size_t(1) << 20}) {
            // Atomic because parts may run on several threads at once. The check afterwards also
            // needs ForParts to return only when every part is done.
            std::vector<std::atomic<int>> seen(count);
            ForParts(count, grain, [&](size_t begin, size_t end) {
                EXPECT_LT(begin, end);
                for (size_t k = begin; k < end; ++k) ++seen[k];
            });
            for (size_t k = 0; k < count; ++k) ASSERT_EQ(seen[k].load(), 1) << count << " " << grain << " " << k;
        }
    }
}

// The diffusion one line at a time, as it is defined.
std::vector<BYTE> DiffuseByLines(const std::vector<BYTE>& luminance)
{
    std::vector<int32_t> errors(kPlaneBytes, 0);
    std::vector<BYTE> out(kPlaneBytes);
    for (LONG y = 0; y < kPlaneRows; ++y)
        for (LONG x = 0; x < kPlaneColumns; ++x) {
            auto e = [&](LONG dy, LONG dx) { return errors[size_t(y - dy) * kPlaneColumns + size_t(x + dx)]; };
            int32_t diffused = 0;
            // The weights add up to 14 + 20 + 12 + 2 = 48, the divisor. Dots in the first two rows
            // and the two outer columns on each side take in no error, but still record their own.
            if (y >= 2 && x >= 2 && x < kPlaneColumns - 2)
                diffused = (7 * (e(0, -1) + e(1, 0)) + 5 * (e(0, -2) + e(1, -1) + e(1, 1) + e(2, 0)) +
                            3 * (e(1, -2) + e(1, 2) + e(2, -1) + e(2, 1)) + e(2, -2) + e(2, 2)) /
                           48;
            const size_t k = size_t(y) * kPlaneColumns + size_t(x);
            const int32_t value = luminance[k] + diffused;
            // 128 itself gives 0. A value of 200 prints 255 and passes on -55; the value is not
            // clamped first, so the error can grow beyond a byte.
            out[k] = value > 128 ? 255 : 0;
            errors[k] = value - out[k];
        }
    return out;
}

TEST(Parts, DiffusionInBandsMatchesLineByLine)
{
    // The fixed seed makes the noise the same on every run, so a mismatch can be repeated.
    std::mt19937 random(20);
    std::vector<BYTE> noise(kPlaneBytes), ramp(kPlaneBytes);
    for (size_t k = 0; k < kPlaneBytes; ++k) {
        noise[k] = BYTE(random());
        ramp[k] = BYTE(k % kPlaneColumns / 9 + k / kPlaneColumns / 7);
    }
    for (const std::vector<BYTE>* plane : {&noise, &ramp}) {
        // 77, like 11 below, is neither 0 nor 255, so a dot that was never written would show.
        std::vector<BYTE> out(kPlaneBytes, 77);
        ErrorDiffuse(plane->data(), out.data());
        EXPECT_TRUE(out == DiffuseByLines(*plane));
        // Again: the bands may go to other cores this time, the dots may not change.
        std::vector<BYTE> again(kPlaneBytes, 11);
        ErrorDiffuse(plane->data(), again.data());
        EXPECT_TRUE(again == out);
    }
}

}  // namespace
}  // namespace render
