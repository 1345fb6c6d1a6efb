// The directory listing of the V command: a line per selected member with
// its system, lengths, ratio, date, time, marker and name, directory
// headings, subdirectory lines, archive totals and grand totals.
#pragma once

#include <cstdint>

#include "system/options.h"

namespace quirn {

class ArcDir;
struct ArchiveState;
class Archiver;
class Console;
struct FILEHDR;
class InStream;
struct Options;
class OutStream;

// Lists archives one after the other and keeps the grand totals of the run.
// Text and ANSI comments of a listed directory are shown before its lines:
// the archiver decodes them from in into out.
class Lister {
public:
    Lister(const Options &options, ArchiveState &archive, ArcDir &tree, InStream &in, OutStream &out, Console &console,
           Archiver &archiver);
    Lister(const Lister &) = delete;
    Lister &operator=(const Lister &) = delete;

    // Takes the date order from the country settings.
    void setDateFormat();

    // Lists the current archive.
    void listFiles();

    // Prints the grand totals when more than one archive was listed.
    void showTotals();

private:
    void extractDate(uint32_t time, int &d1, int &d2, int &d3, int &hour, int &minute, int &second) const;
    const char *formatFilename(const char *name, bool is16bit);
    void showFileInfo(const FILEHDR *fileHdr, uint64_t &lengthTotal, uint64_t &sizeTotal);
    void showDirPath(int dirIndex);
    void showComment(const FILEHDR *member);
    void showComments(int dir);
    void headingOnce(int dir, bool &shown);
    void listSubdirectories(int dir, bool &headingShown);
    bool isListed(const FILEHDR *member) const;
    void listMembers(int dir, bool &headingShown, uint64_t &lengthTotal, uint64_t &sizeTotal, uint32_t &count);

    static constexpr int MAX_HEADING_LEVELS = 51;

    const Options &options_;
    ArchiveState &archive_;
    ArcDir &tree_;
    InStream &in_;
    OutStream &out_;
    Console &console_;
    Archiver &archiver_;

    // The host's date order: 0 month/day/year, 1 day/month/year,
    // 2 year/month/day.
    int dateFormat_ = 0;
    // Sums of 32-bit lengths: 64 bits, so that they never wrap.
    uint64_t grandTotalLength_ = 0;
    uint64_t grandTotalSize_ = 0;
    uint32_t grandTotalFiles_ = 0;
    uint32_t totalArchives_ = 0;
    char formattedFileName_[PATH_BUFSIZE] = {};
    int headingChain_[MAX_HEADING_LEVELS] = {};
};

}  // namespace quirn
