// Times on Linux: calendar times set on files, split into dates, the
// clock, and the date order of the country settings.
#include "system/hosttime.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "system/error.h"
#include "system/hostpath.h"

namespace quirn {

namespace {

// Calendar times are 32-bit values counted from 1970, taken as unsigned.
time_t calendarToHost(int32_t value)
{
    // The step through uint32_t prevents sign extension: -1 becomes 4294967295, a time in 2106,
    // not the second before 1970.
    return static_cast<time_t>(static_cast<uint32_t>(value));
}

// The date order of a date format, from the first conversions that give
// the day, the month and the year: 0 month-day-year, 1 day-month-year,
// 2 year first.
int countryCode(const char *format)
{
    int dayAt = -1;
    int monthAt = -1;
    int yearAt = -1;
    // Counts the fields found so far, so the slots hold ranks, not offsets: "%d.%m.%Y" gives day
    // 0, month 1, year 2, hence code 1.
    int position = 0;
    const char *cursor = format;
    while (*cursor != '\0') {
        if (*cursor++ != '%')
            continue;
        // The NUL test must come first, because strchr also finds the terminator of its set and
        // the loop would run past the format's end.
        while (*cursor != '\0' && std::strchr("_-0^#EO123456789", *cursor) != nullptr)
            ++cursor;
        if (*cursor == '\0')
            break;
        // A composite conversion counts as the field it begins with: %D as the month, %F as the
        // year.
        int *slot = nullptr;
        if (std::strchr("de", *cursor) != nullptr)
            slot = &dayAt;
        else if (std::strchr("mbBhD", *cursor) != nullptr)
            slot = &monthAt;
        else if (std::strchr("yYCGgF", *cursor) != nullptr)
            slot = &yearAt;
        // Stepping over the letter also consumes the second sign of "%%", so the "d" in "%%d"
        // stays plain text.
        ++cursor;
        if (slot != nullptr && *slot < 0)
            *slot = position++;
    }
    if (yearAt == 0)
        return 2;
    if (dayAt >= 0 && (monthAt < 0 || dayAt < monthAt))
        return 1;
    return 0;
}

const int monthLen[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

int setFileTime(const char *path, int32_t time)
{
    checkBreak();
    if (!usable(path))
        return -1;
    // The first entry is the access time, which UTIME_OMIT leaves unchanged.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {calendarToHost(time), 0}};
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : -1;
}

void splitTimeStamp(uint32_t time, int dateFormat, int &d1, int &d2, int &d3, int &hour, int &minute, int &second)
{
    uint32_t days = time / 86400;
    uint32_t rest = time % 86400;
    hour = static_cast<int>(rest / 3600);
    minute = static_cast<int>(rest / 60 % 60);
    second = static_cast<int>(rest % 60);
    int year = 1970;
    for (;;) {
        uint32_t yearDays = isLeapYear(year) ? 366 : 365;
        if (days < yearDays)
            break;
        days -= yearDays;
        year++;
    }
    int month = 11;
    auto dayOfYear = static_cast<int>(days);
    auto startOf = [&](int m) { return monthLen[m] + ((m >= 2 && isLeapYear(year)) ? 1 : 0); };
    // Searches back from December for the month that holds the zero-based day. Day 59 of 2000 lies
    // before March (59 + 1 = 60) and after the start of February (31), so it is 59 - 31 + 1 = 29
    // February.
    while (month > 0 && dayOfYear < startOf(month))
        month--;
    int day = dayOfYear - startOf(month) + 1;
    int shortYear = year % 100;
    if (dateFormat == 1) {
        d1 = day, d2 = month + 1, d3 = shortYear;
    } else if (dateFormat == 2) {
        d1 = shortYear, d2 = month + 1, d3 = day;
    } else {
        d1 = month + 1, d2 = day, d3 = shortYear;
    }
}

uint32_t hnow()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

int getCountry()
{
    checkBreak();
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return 0;
    // The format string belongs to the locale object, so it is evaluated before freelocale.
    int code = countryCode(nl_langinfo_l(D_FMT, locale));
    freelocale(locale);
    return code;
}

}  // namespace quirn
