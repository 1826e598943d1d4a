/*
 * Serves the current time and converts between FILETIME, a count of 100 ns ticks since 1601, and
 * calendar dates. The current-time calls start from the platform's scaled clock, and
 * SystemTimeFrom splits the ticks into days and time of day before CivilFromDays finds the date.
 * SystemTimeToFileTime goes the other way through DaysFromCivil. Local times add the host's UTC
 * offset to the tick count. The conversions report bad input through SetLastError and FALSE, while
 * the current-time calls do nothing for a null pointer.
 */
#include <time.h>

#include "qvplat/timescale.h"

namespace {

// Ticks from 1601-01-01 to 1970-01-01: 134774 days of 86400 seconds, times 10000000.
constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ULL;
constexpr ULONGLONG kTicksPerSecond = 10000000;
constexpr LONGLONG kSecondsPerDay = 86400;
// FILETIME values from this one up are negative as LARGE_INTEGERs and have no date.
constexpr ULONGLONG kFileTimeLimit = 0x8000000000000000ULL;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
LONGLONG DaysFromCivil(LONGLONG year, unsigned month, unsigned day)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end, where it shifts no other month.
    year -= month <= 2;
    // Rounds down for negative years too; plain division would round towards zero.
    const LONGLONG era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // The day on which a month starts, counted from March: March gives 2 / 5 = 0, April 155 / 5 =
    // 31, May 308 / 5 = 61.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 days make 400 years, and 719468 lead from 0000-03-01 to 1970-01-01. For that date the
    // era is 4 and the day of the era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<LONGLONG>(dayOfEra) - 719468;
}

void CivilFromDays(LONGLONG days, LONGLONG& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const LONGLONG era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives whole years. For day
    // 135080 that is (135080 - 92 + 3 - 0) / 365 = 369, which with era 4 and a January date makes
    // 1970.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    year = static_cast<LONGLONG>(yearOfEra) + era * 400 + (month <= 2);
}

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

ULONGLONG FromFileTime(const FILETIME& time)
{
    // Widened before the shift, as a 32-bit value cannot be shifted by 32.
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(ULONGLONG value)
{
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

SYSTEMTIME SystemTimeFrom(ULONGLONG fileTime)
{
    // Signed, because times before 1970 come out negative.
    const LONGLONG unixTicks = static_cast<LONGLONG>(fileTime) - static_cast<LONGLONG>(kFileTimeUnixEpoch);
    LONGLONG seconds = unixTicks / static_cast<LONGLONG>(kTicksPerSecond);
    LONGLONG remainder = unixTicks % static_cast<LONGLONG>(kTicksPerSecond);
    // Division rounds towards zero, so a negative remainder borrows a second. One tick before 1970
    // gives second 0 and remainder -1, which become second -1 and 9999999; the days below borrow
    // the same way, giving 1969-12-31 23:59:59.999.
    if (remainder < 0) {
        remainder += kTicksPerSecond;
        --seconds;
    }
    LONGLONG days = seconds / kSecondsPerDay;
    LONGLONG secondOfDay = seconds % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    LONGLONG year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    SYSTEMTIME time;
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    // days % 7 lies between -6 and 6, so adding 11 keeps the sum positive. Day 0 gives 11 % 7 = 4,
    // Thursday, and day -1 gives 3, Wednesday.
    time.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    time.wHour = static_cast<WORD>(secondOfDay / 3600);
    time.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    time.wSecond = static_cast<WORD>(secondOfDay % 60);
    // 10000 ticks make a millisecond; anything finer is cut off, so converting back may not give
    // the same FILETIME.
    time.wMilliseconds = static_cast<WORD>(remainder / 10000);
    return time;
}

// The host's offset from UTC at the given instant, from its time-zone settings (TZ).
LONGLONG LocalOffsetTicks(ULONGLONG fileTime)
{
    const time_t seconds = static_cast<time_t>(
        (static_cast<LONGLONG>(fileTime) - static_cast<LONGLONG>(kFileTimeUnixEpoch)) /
        static_cast<LONGLONG>(kTicksPerSecond));
    struct tm local;
    // If the host cannot convert the instant, local time equals UTC.
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return static_cast<LONGLONG>(local.tm_gmtoff) * static_cast<LONGLONG>(kTicksPerSecond);
}

}  // namespace

QVAPI void GetSystemTimeAsFileTime(LPFILETIME time)
{
    if (time != nullptr) *time = ToFileTime(qvplat::ScaledFileTimeNow());
}

QVAPI void GetSystemTime(LPSYSTEMTIME time)
{
    if (time != nullptr) *time = SystemTimeFrom(qvplat::ScaledFileTimeNow());
}

QVAPI void GetLocalTime(LPSYSTEMTIME time)
{
    if (time == nullptr) return;
    // Read once, so that the offset belongs to the same instant it is added to.
    const ULONGLONG now = qvplat::ScaledFileTimeNow();
    *time = SystemTimeFrom(static_cast<ULONGLONG>(static_cast<LONGLONG>(now) + LocalOffsetTicks(now)));
}

// The day of the week is ignored, as Windows does; every other field must be a real date.
QVAPI BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    static const unsigned kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (systemTime == nullptr || fileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    // The month's range is tested before it indexes the table, and the order must stay so.
    // February gets its 29th day by adding the leap-year test: 1900 allows 28 days, 2000 allows
    // 29.
    const bool valid = t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
                       t.wDay <= kDaysInMonth[t.wMonth - 1] + (t.wMonth == 2 && IsLeapYear(t.wYear)) &&
                       t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const LONGLONG days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    const LONGLONG seconds = days * kSecondsPerDay + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    const LONGLONG ticks = seconds * static_cast<LONGLONG>(kTicksPerSecond) + t.wMilliseconds * 10000LL;
    *fileTime = ToFileTime(static_cast<ULONGLONG>(ticks + static_cast<LONGLONG>(kFileTimeUnixEpoch)));
    return TRUE;
}

QVAPI BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    // The null tests come first because the range test reads through the pointer.
    if (fileTime == nullptr || systemTime == nullptr || FromFileTime(*fileTime) >= kFileTimeLimit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime = SystemTimeFrom(FromFileTime(*fileTime));
    return TRUE;
}

QVAPI BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime)
{
    if (fileTime == nullptr || localFileTime == nullptr || FromFileTime(*fileTime) >= kFileTimeLimit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG utc = FromFileTime(*fileTime);
    // The offset is the one in force at that UTC instant, not the one in force now, so a summer
    // time converts alike in winter.
    const LONGLONG local = static_cast<LONGLONG>(utc) + LocalOffsetTicks(utc);
    // Near the start of 1601 a zone behind UTC would give a time before tick 0, which FILETIME
    // cannot express.
    if (local < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = ToFileTime(static_cast<ULONGLONG>(local));
    return TRUE;
}
