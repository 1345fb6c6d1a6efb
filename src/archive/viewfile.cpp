/*
 * Prints one archive's listing directory by directory: its comments, then lines for its
 * subdirectories, then lines for its members, and last the archive's totals. The heading of a
 * directory is held back until a line below it is due, so a directory with nothing selected prints
 * none; one flag per directory, passed by reference, keeps it from appearing twice. Showing a
 * comment or printing a line sets archiveChanged in the shared archive state. Sums gather in
 * locals and join the run's totals at the end of each archive, so showTotals belongs after the
 * last listFiles. The date order is set before listing, or dates come out month first.
 */
#include "archive/viewfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arcdir/arcdir.h"
#include "arcdir/archivestate.h"
#include "archive/archive.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/options.h"
#include "system/posix.h"
#include "system/qrnxtext.h"

namespace quirn {

namespace {

// The name of each system, and for the codes of no known system.
const char *const systemName[SYSTEM_COUNT + 1] = {"MSDOS", "UNIX ", "Amiga", " Mac ", " Arc ", "OS/2 ",
                                  "IIgs ", "Atari", " VMS ", "Prime", "?????"};
// A count of 0 takes the same word as 2 or more.
const char *filesWord(uint32_t count)
{
    return count == 1 ? mesg49File : mesg50Files;
}

// Derives the one-character column before the name from the first extra byte: '#' for encrypted
// and signed, '*' for encrypted, '-' for signed, otherwise a blank.
char markerOf(const FILEHDR *fileHdr)
{
    // Both tests are needed before the byte is read: the flag alone does not prove that the
    // pointer is set.
    if (!(fileHdr->hdrFlags & HDR_EXTRAINFO) || fileHdr->extraInfo == nullptr)
        return ' ';
    uint8_t extra = fileHdr->extraInfo[0];
    bool encrypted = extra & EXTRA_ENCRYPTED;
    bool isSigned = extra & EXTRA_SIGNED;
    if (encrypted && isSigned)
        return '#';
    if (encrypted)
        return '*';
    return isSigned ? '-' : ' ';
}

// The compression ratio in percent; 0 when the data did not shrink.
int computeRatio(uint64_t length, uint64_t size)
{
    // Keeps the division from meeting a zero length, and the unsigned subtraction from wrapping
    // when the data grew.
    if (length == 0 || size >= length)
        return 0;
    // The division truncates, so the ratio rounds up: 1000 bytes packed to 333 give 100 - 33 = 67,
    // and 1000 packed to 1 give 100.
    return static_cast<int>(100 - size * 100 / length);
}

}  // namespace

Lister::Lister(const Options &options, ArchiveState &archive, ArcDir &tree, InStream &in, OutStream &out,
               Console &console, Archiver &archiver)
    : options_(options), archive_(archive), tree_(tree), in_(in), out_(out), console_(console), archiver_(archiver)
{
}

// A text comment goes through the formatted viewer, translated as its system
// needs unless the options choose a translation; an ANSI comment goes to
// standard output with only its colour sequences kept.
void Lister::showComment(const FILEHDR *member)
{
    // The ANSI branch redirects the shared output stream, so its handle is kept here and put back
    // once the comment is decoded.
    const int savedOutFD = out_.fd();
    in_.seek(static_cast<int64_t>(member->dataOffset), FILE_BEGIN);
    in_.reset();
    // Zero means that the options chose no translation; only a text comment then gets a default,
    // while an ANSI comment keeps the zero.
    uint16_t translation = options_.translation.kinds;
    if (member->fileType == typeWord(FileType::textComment)) {
        out_.setIntercept(INTERCEPT_VIEWER);
        if (translation == 0)
            translation = XLATE_SMART;
    } else {
        out_.use(1);
        out_.setIntercept(INTERCEPT_ANSI);
    }
    out_.reset();
    const Archiver::Decoding decoding{false, false, translation};
    // A member without extra information passes 0 for its extra byte.
    archiver_.extractData(member->hdrFlags, member->extraInfo != nullptr ? member->extraInfo[0] : 0,
                          member->dataLength, member->fileLen,
                          decoding);
    out_.use(savedOutFD);
    out_.resetIntercept();
    archive_.archiveChanged = true;
}

void Lister::showComments(int dir)
{
    // With FLAG_ARCH_COMMENT the comment members of the chosen kind get lines of their own in
    // listMembers, so they are not shown here as well.
    if (archive_.facts.multipart || (options_.flags & FLAG_ARCH_COMMENT))
        return;
    for (FILEHDR *member = tree_.dirHdr(dir)->firstMember; member != nullptr; member = member->nextFile)
        if (member->fileType == typeWord(FileType::textComment) || member->fileType == typeWord(FileType::ansiComment))
            showComment(member);
}

// Prints the directory's heading before its first line.
void Lister::headingOnce(int dir, bool &shown)
{
    // The caller clears the flag for each directory. For the root the flag is set too, though
    // showDirPath prints nothing.
    if (!shown)
        showDirPath(dir);
    shown = true;
}

// Covers the direct children alone; deeper levels get their lines when the walk in listFiles
// reaches their own parent.
void Lister::listSubdirectories(int dir, bool &headingShown)
{
    for (DIRHDR *sub = tree_.dirHdr(dir)->firstSubdir; sub != nullptr; sub = sub->nextSibling) {
        if (sub->tagged == Selection::none)
            continue;
        headingOnce(dir, headingShown);
        int d1, d2, d3, hour, minute, second;
        extractDate(sub->dirTime, d1, d2, d3, hour, minute, second);
        console_.print(" Subdirectory                %02d/%02d/%02d %02d:%02d:%02d  %s\n", d1, d2, d3, hour,
                    minute, second, formatFilename(sub->dirName, hasWideName(sub)));
        archive_.archiveChanged = true;
    }
}

bool Lister::isListed(const FILEHDR *member) const
{
    // With -W, -WA or -WG the comment members of that kind are listed, a
    // picture too.
    if (options_.flags & FLAG_ARCH_COMMENT)
        return member->fileType == typeWord(options_.commentType);
    // In a plain listing, members that carry a file type are left out.
    return !(member->hdrFlags & HDR_FILETYPE);
}

void Lister::listMembers(int dir, bool &headingShown, uint64_t &lengthTotal, uint64_t &sizeTotal,
                         uint32_t &count)
{
    // Sorting comes before the first member is fetched, since it may put another one at the head
    // of the list. The comments were already shown by then, in the order before sorting.
    if (options_.viewFlags & VIEW_SORT)
        tree_.sortFiles(dir);
    for (FILEHDR *member = tree_.dirHdr(dir)->firstMember; member != nullptr; member = member->nextFile) {
        if (!isListed(member) || member->tagged == Selection::none)
            continue;
        headingOnce(dir, headingShown);
        showFileInfo(member, lengthTotal, sizeTotal);
        archive_.archiveChanged = true;
        count++;
    }
}

void Lister::setDateFormat()
{
    dateFormat_ = getCountry();
}

// The meaning of d1, d2 and d3 follows dateFormat_: with 2 the year comes first, with 0 the month.
void Lister::extractDate(uint32_t time, int &d1, int &d2, int &d3, int &hour, int &minute, int &second) const
{
    splitTimeStamp(time, dateFormat_, d1, d2, d3, hour, minute, second);
}

// The text shown for a name: the whole name, the last column of its line,
// control characters replaced; "<Unicode>" for a name in 16-bit units.
const char *Lister::formatFilename(const char *name, bool is16bit)
{
    if (is16bit)
        return "<Unicode>";
    // The buffer belongs to the Lister and is used again by the next call, so a result is to be
    // printed before another name is formatted.
    return showable(name, formattedFileName_);
}

// Prints one member's line and adds its lengths to the totals.
void Lister::showFileInfo(const FILEHDR *fileHdr, uint64_t &lengthTotal, uint64_t &sizeTotal)
{
    lengthTotal += fileHdr->fileLen;
    sizeTotal += fileHdr->dataLength;
    // A code beyond the known systems is clamped to SYSTEM_COUNT, the index of the question marks
    // in the name table.
    const int system = std::min(static_cast<int>(systemOf(fileHdr->hdrFlags)), SYSTEM_COUNT);
    int d1, d2, d3, hour, minute, second;
    extractDate(fileHdr->fileTime, d1, d2, d3, hour, minute, second);
    console_.print(" %s %7lu %7lu  %2d%%  %02d/%02d/%02d %02d:%02d:%02d %c%s\n", systemName[system],
                static_cast<unsigned long>(fileHdr->fileLen), static_cast<unsigned long>(fileHdr->dataLength),
                computeRatio(fileHdr->fileLen, fileHdr->dataLength), d1, d2, d3, hour, minute, second,
                markerOf(fileHdr), formatFilename(fileHdr->memberName, hasWideName(fileHdr)));
}

// Prints the heading of a directory (nothing for the root).
void Lister::showDirPath(int dirIndex)
{
    if (dirIndex == 0)
        return;
    // The chain is gathered from the directory up towards the root, then printed backwards. For
    // directory 7 inside 3 inside the root it holds 7, 3 and the heading names 3 before 7. The
    // level limit keeps the index within headingChain_; of a deeper path only the innermost levels
    // are printed.
    int depth = 0;
    for (int dir = dirIndex; dir != 0 && depth < MAX_HEADING_LEVELS; dir = tree_.getParent(dir))
        headingChain_[depth++] = dir;
    console_.print(mesg47Directory);
    for (int i = depth - 1; i >= 0; i--) {
        char shown[PATH_BUFSIZE];
        const DIRHDR *dir = tree_.dirHdr(headingChain_[i]);
        console_.print("/%s", hasWideName(dir) ? "<Unicode>" : showable(dir->dirName, shown));
    }
    int d1, d2, d3, hour, minute, second;
    extractDate(tree_.getDirTime(dirIndex), d1, d2, d3, hour, minute, second);
    console_.print(mesg48Created, d1, d2, d3, hour, minute, second);
    if (options_.viewFlags & VIEW_DIRS)
        archive_.archiveChanged = true;
}

void Lister::listFiles()
{
    // A blank line parts this table from that of the archive before; the first has none.
    if (totalArchives_ != 0)
        console_.put('\n');
    console_.print("System  Length   Size  Ratio   Date     Time    Name\n"
                   "------  ------  ------ -----   ----     ----    ----\n");
    uint64_t lengthTotal = 0;
    uint64_t sizeTotal = 0;
    uint32_t count = 0;
    for (int dir = tree_.getFirstDir(); dir != DIR_END; dir = tree_.getNextDir()) {
        // A fresh flag for each directory, shared by the two calls below, so that whichever prints
        // first brings the heading.
        bool headingShown = false;
        if (tree_.dirHdr(dir)->firstMember != nullptr)
            showComments(dir);
        if (!(options_.viewFlags & VIEW_FILES))
            listSubdirectories(dir, headingShown);
        // With VIEW_DIRS no member is counted, and the totals below stay at zero.
        if (!(options_.viewFlags & VIEW_DIRS))
            listMembers(dir, headingShown, lengthTotal, sizeTotal, count);
    }
    // The ratio comes from the sums and is no average of the lines: 1000 to 500 and 9000 to 900
    // give 10000 to 1400, thus 86%, not 70%.
    console_.print("       ------- ------- -----                    ----\n"
                "       %7llu %7llu  %2d%%                     Total: %u %s\n",
                static_cast<unsigned long long>(lengthTotal), static_cast<unsigned long long>(sizeTotal),
                computeRatio(lengthTotal, sizeTotal), count, filesWord(count));
    grandTotalLength_ += lengthTotal;
    grandTotalSize_ += sizeTotal;
    grandTotalFiles_ += count;
    // Counted even when nothing in the archive was selected.
    totalArchives_++;
}

void Lister::showTotals()
{
    // A single archive's own totals line already says the same.
    if (totalArchives_ <= 1)
        return;
    console_.print("\nGrand Total:\n       %7llu %7llu                    %2d archives, %u %s\n",
                static_cast<unsigned long long>(grandTotalLength_), static_cast<unsigned long long>(grandTotalSize_),
                static_cast<int>(totalArchives_), grandTotalFiles_, filesWord(grandTotalFiles_));
}

}  // namespace quirn
