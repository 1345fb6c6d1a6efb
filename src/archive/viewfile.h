// The directory listing of the V command: a line per selected member with
// its system, lengths, ratio, date, time, marker and name, directory
// headings, subdirectory lines, archive totals and grand totals.
#pragma once

#include <cstdint>

namespace quirn {

struct FILEHDR;

// The host's date order: 0 month/day/year, 1 day/month/year, 2 year/month/day.
extern int dateFormat;

// Takes the date order from the country settings.
void setDateFormat();

// Splits a time stamp (seconds since 1970, no time-zone adjustment) into the
// three date numbers in the order of dateFormat (the year as two digits),
// and the time of day.
void extractDate(uint32_t time, int &d1, int &d2, int &d3, int &hour, int &minute, int &second);

// The text shown for a name: cut to the room the screen leaves, control
// characters replaced; "<Unicode>" for a name in 16-bit units.
const char *formatFilename(const char *name, bool is16bit);

// The compression ratio in percent; 0 when the data did not shrink.
int computeRatio(uint32_t length, uint32_t size);

// Prints one member's line and adds its lengths to the totals.
void showFileInfo(const FILEHDR *fileHdr, uint32_t &lengthTotal, uint32_t &sizeTotal);

// Prints the heading of a directory (nothing for the root).
void showDirPath(int dirIndex);

// Lists the current archive.
void listFiles();

// Prints the grand totals when more than one archive was listed.
void showTotals();

}  // namespace quirn
