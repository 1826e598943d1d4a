/*
 * Checks the emulated clocks, sleeps and wait time-outs against the real steady clock, and the
 * time conversions against fixed values. The clock test brackets each wait with scaled readings
 * and an outer real reading, and is skipped unless the scale is small. Because the scale is cached
 * for the life of the process, the fallback test starts this same binary again with other
 * environment values. The time zone test changes TZ for the whole process and puts it back at its
 * end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qvplat/timescale.h"
#include "windows.h"

namespace {

using Clock = std::chrono::steady_clock;

double RealMilliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Joins the halves into one count of 100 ns units. The widening cast must come before the shift,
// since a 32-bit value cannot be shifted by 32.
ULONGLONG Ticks(const FILETIME& time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

class ScaledTime : public testing::Test {
protected:
    void SetUp() override
    {
        // Under the scale the tests run with, two seconds of system time are 20 ms of real time.
        if (qvplat::TimeScale() > 0.05) GTEST_SKIP() << "needs a small QV_TIME_SCALE";
    }
    const double scale = qvplat::TimeScale();
};

TEST_F(ScaledTime, SleepAndWaitTimeOutAgreeWithTheClocks)
{
    struct Case { const char* name; void (*wait)(DWORD); };
    const Case kCases[] = {
        {"Sleep", [](DWORD ms) { Sleep(ms); }},
        {"SleepEx", [](DWORD ms) { SleepEx(ms, TRUE); }},
        {"wait time-out",
         [](DWORD ms) {
             // A manual-reset event that starts unsignaled and is never set, so the wait can end
             // only by its time-out.
             HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
             EXPECT_EQ(WaitForSingleObject(never, ms), static_cast<DWORD>(WAIT_TIMEOUT));
             CloseHandle(never);
         }},
    };
    // The real clock brackets every reading, so each scaled clock must show at least the wait
    // and at most the bracket divided by the scale.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LARGE_INTEGER frequency, counterBefore, counterAfter;
        FILETIME wallBefore, wallAfter;
        QueryPerformanceFrequency(&frequency);
        // Taken before the first scaled reading, while realMs is taken after the last, so the real
        // span covers every scaled interval.
        const auto realStart = Clock::now();
        const ULONGLONG ticksBefore = GetTickCount64();
        const DWORD shortTicksBefore = GetTickCount();
        QueryPerformanceCounter(&counterBefore);
        GetSystemTimeAsFileTime(&wallBefore);

        c.wait(2000);

        const ULONGLONG ticksAfter = GetTickCount64();
        const DWORD shortTicksAfter = GetTickCount();
        QueryPerformanceCounter(&counterAfter);
        GetSystemTimeAsFileTime(&wallAfter);
        const double realMs = RealMilliseconds(realStart);

        EXPECT_LT(realMs, 1000) << "the wait was not shortened";
        // All four spans in milliseconds. The 32-bit difference is cast back to DWORD so that it
        // survives a wrap: 0x6D0 - 0xFFFFFF00 gives 0x7D0, which is 2000.
        const double kElapsed[] = {
            double(ticksAfter - ticksBefore),
            double(DWORD(shortTicksAfter - shortTicksBefore)),
            double(counterAfter.QuadPart - counterBefore.QuadPart) * 1000 / double(frequency.QuadPart),
            double(Ticks(wallAfter) - Ticks(wallBefore)) / 10000,
        };
        for (double elapsed : kElapsed) {
            EXPECT_GE(elapsed, 2000) << "the wait was shorter than asked";
            // With a scale of 0.01 and 21 real ms the limit is 2101. The extra 1 covers tick
            // counts cut to whole milliseconds, whose difference can exceed the true span by just
            // under one.
            EXPECT_LE(elapsed, realMs / scale + 1) << "a clock ran faster than the scale";
        }
    }
}

// The scale is read once per process, so each value is tried in a child run of this test.
TEST(TimeScale, InvalidValuesFallBackToOne)
{
    // Set by the command below, so this branch runs in the child. Without the return the child
    // would start children of its own.
    if (const char* expected = std::getenv("QV_KERNEL_TEST_EXPECTED_SCALE")) {
        EXPECT_DOUBLE_EQ(qvplat::TimeScale(), std::strtod(expected, nullptr));
        return;
    }
    struct Case { const char* value; const char* expected; };
    // 0.5 shows that the variable reaches the child at all. 0 and -2 parse but are not positive,
    // and 2x leaves a character unparsed.
    const Case kCases[] = {{"0.5", "0.5"}, {"abc", "1"}, {"0", "1"}, {"-2", "1"}, {"2x", "1"}, {"", "1"}};
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        // The assignments before the program name apply to the child alone. Its output is
        // discarded, so the exit status is what carries the verdict.
        const std::string command = std::string("QV_TIME_SCALE='") + c.value + "' QV_KERNEL_TEST_EXPECTED_SCALE=" +
                                    c.expected + " '" + self + "' --gtest_filter=TimeScale.* >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(TimeConversion, SystemTimeAndFileTimeRoundTrip)
{
    struct Case { SYSTEMTIME time; ULONGLONG fileTime; };
    // The third field is the day of the week, ahead of the day. The rows take in the FILETIME
    // zero, the Unix epoch and a leap day; 789 ms is 7890000 units, the last digits of the third
    // value.
    const Case kCases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
        {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ULL},
        {{2024, 12, 2, 31, 23, 59, 59, 999}, 133801631999990000ULL},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fileTime);
        FILETIME fileTime;
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &fileTime));
        EXPECT_EQ(Ticks(fileTime), c.fileTime);
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &back));
        // Compares the whole structure, so the weekday worked out by the conversion back has to
        // match too.
        EXPECT_EQ(std::memcmp(&back, &c.time, sizeof back), 0) << back.wYear << "-" << back.wMonth << "-" << back.wDay
                                                                << " dow " << back.wDayOfWeek;
    }
    // In order: 29 February outside a leap year, month 13, a year before 1601, hour 24 and
    // millisecond 1000.
    const SYSTEMTIME kInvalid[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
        {2024, 1, 0, 1, 24, 0, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const SYSTEMTIME& time : kInvalid) {
        FILETIME fileTime;
        EXPECT_FALSE(SystemTimeToFileTime(&time, &fileTime)) << time.wYear << "-" << time.wMonth << "-" << time.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The top bit makes the count negative when read as a signed 64-bit number.
    const FILETIME negative = {0, 0x80000000u};
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(&negative, &out));
}

TEST(TimeConversion, LocalTimeFollowsTheHostTimeZone)
{
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the string getenv returned; afterwards the pointer
    // serves only as a was-it-set flag.
    const std::string previous = saved != nullptr ? saved : "";
    // POSIX counts offsets west of Greenwich, so -9 means nine hours ahead of UTC.
    setenv("TZ", "JST-9", 1);
    tzset();

    const FILETIME utc = {0, 0x01D00000u};
    FILETIME local;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local) - Ticks(utc), 9 * 3600 * 10000000ULL);

    SYSTEMTIME systemTime, localTime;
    GetSystemTime(&systemTime);
    GetLocalTime(&localTime);
    FILETIME systemAsFile, localAsFile;
    SystemTimeToFileTime(&systemTime, &systemAsFile);
    SystemTimeToFileTime(&localTime, &localAsFile);
    // The two clocks are read one after the other, so the difference is nine hours plus the gap
    // between the calls, hence the tolerance.
    EXPECT_NEAR(double(Ticks(localAsFile) - Ticks(systemAsFile)) / 1e7, 9 * 3600, 5);

    // A variable that was not set before is removed rather than left behind empty.
    if (saved != nullptr) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
    tzset();
}

}  // namespace
