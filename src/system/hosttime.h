// Times of the host: calendar times set on files and split into dates,
// the clock, the date order of the country settings.
#pragma once

#include <cstdint>

namespace quirn {

// Times: 32-bit calendar times (seconds from 1970, unsigned), set to the
// second. setFileTime sets the time of the last write of path.
int setFileTime(const char *path, int32_t time);

// The current time, seconds since 1970.
uint32_t hnow();
// The date order of the country settings: 0 month/day/year, 1
// day/month/year, 2 year/month/day.
int getCountry();
// Splits a time stamp (seconds since 1970, no time-zone adjustment) into the
// three date numbers in the order of dateFormat (the year as two digits),
// and the time of day.
void splitTimeStamp(uint32_t time, int dateFormat, int &d1, int &d2, int &d3, int &hour, int &minute,
                    int &second);

}  // namespace quirn
