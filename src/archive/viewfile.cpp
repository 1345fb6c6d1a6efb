#include "archive/viewfile.h"

#include <cstdio>
#include <cstring>

#include "arcdir/arcdir.h"
#include "archive/archive.h"
#include "archive/prompt.h"
#include "front/cli.h"
#include "system/qrnxtext.h"
#include "io/fastio.h"
#include "system/posix.h"

namespace quirn {

int dateFormat = 0;

namespace {

constexpr int NAME_ROOM_USED = 53;
constexpr int MAX_SHOWN = 127;
constexpr int MAX_HEADING_LEVELS = 51;

const char *const systemName[] = {"MSDOS", "UNIX ", "Amiga", " Mac ", " Arc ", "OS/2 ",
                                  "IIgs ", "Atari", " VMS ", "Prime", "?????"};
const int monthLen[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

uint32_t grandTotalLength = 0;
uint32_t grandTotalSize = 0;
uint32_t grandTotalFiles = 0;
uint32_t totalArchives = 0;

char formattedFileName[MAX_SHOWN + 1];

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

const char *filesWord(uint32_t count)
{
    return count == 1 ? mesg49 : mesg50;
}

char markerOf(const FILEHDR *fileHdr)
{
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

// A text comment goes through the formatted viewer, an ANSI comment to
// standard output with only its colour sequences kept.
void showComment(const FILEHDR *member)
{
    uint16_t savedFlags = flags;
    uint16_t savedXlate = xlateFlags;
    int savedOutFD = _outFD;
    vlseek(static_cast<int32_t>(member->dataOffset), FILE_BEGIN);
    resetFastIn();
    if (member->fileType == 2) {
        setOutputIntercept(2);
        if (!(flags & FLAG_XLATE)) {
            flags |= FLAG_XLATE;
            xlateFlags = XLATE_SMART;
        }
    } else {
        _outFD = 1;
        setOutputIntercept(INTERCEPT_ANSI);
    }
    resetFastOut();
    std::snprintf(fileName, sizeof fileName, "%s", member->memberName);
    fileNameChanged = 0;
    extractData(member->hdrFlags, member->extraInfo != nullptr ? member->extraInfo[0] : 0,
                member->dataLength, member->fileLen, 0);
    flags = savedFlags;
    xlateFlags = savedXlate;
    _outFD = savedOutFD;
    resetOutputIntercept();
    archiveChanged = 1;
}

void showComments(int dir)
{
    if ((flags & FLAG_MULTIPART) || (flags & FLAG_ARCH_COMMENT))
        return;
    for (FILEHDR *member = dirHdrList[dir]->firstMember; member != nullptr; member = member->nextFile)
        if (member->fileType == 2 || member->fileType == 3)
            showComment(member);
}

// Prints the directory's heading before its first line.
void headingOnce(int dir, bool &shown)
{
    if (!shown)
        showDirPath(dir);
    shown = true;
}

void listSubdirectories(int dir, bool &headingShown)
{
    for (DIRHDR *sub = dirHdrList[dir]->firstSubdir; sub != nullptr; sub = sub->nextSibling) {
        if (!sub->tagged)
            continue;
        headingOnce(dir, headingShown);
        int d1, d2, d3, hour, minute, second;
        extractDate(sub->dirTime, d1, d2, d3, hour, minute, second);
        std::printf(" Subdirectory                %02d/%02d/%02d %02d:%02d:%02d  %s\n", d1, d2, d3, hour,
                    minute, second, formatFilename(sub->dirName, hasWideName(sub)));
        archiveChanged = 1;
    }
}

bool isListed(const FILEHDR *member)
{
    if (flags & FLAG_ARCH_COMMENT)
        return member->fileType == 2 || member->fileType == 3;
    return !(member->hdrFlags & HDR_FILETYPE);
}

void listMembers(int dir, bool &headingShown, uint32_t &lengthTotal, uint32_t &sizeTotal,
                 uint32_t &count)
{
    if (viewFlags & VIEW_SORT)
        sortFiles(dir);
    for (FILEHDR *member = dirHdrList[dir]->firstMember; member != nullptr; member = member->nextFile) {
        if (!isListed(member) || !member->tagged)
            continue;
        headingOnce(dir, headingShown);
        showFileInfo(member, lengthTotal, sizeTotal);
        archiveChanged = 1;
        count++;
    }
}

}  // namespace

void setDateFormat()
{
    dateFormat = getCountry();
}

void extractDate(uint32_t time, int &d1, int &d2, int &d3, int &hour, int &minute, int &second)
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

const char *formatFilename(const char *name, bool is16bit)
{
    if (is16bit)
        return "<Unicode>";
    int room = screenWidth - NAME_ROOM_USED;
    if (room > MAX_SHOWN)
        room = MAX_SHOWN;
    if (room < 2)
        room = 2;
    int length = static_cast<int>(std::strlen(name));
    int shown = length <= room ? length : room - 2;
    for (int i = 0; i < shown; i++) {
        auto c = static_cast<unsigned char>(name[i]);
        formattedFileName[i] = (c < 0x20 || c == 0x7F) ? '?' : name[i];
    }
    if (length > room) {
        formattedFileName[shown++] = '.';
        formattedFileName[shown++] = '.';
    }
    formattedFileName[shown] = '\0';
    return formattedFileName;
}

int computeRatio(uint32_t length, uint32_t size)
{
    if (length == 0 || size >= length)
        return 0;
    return static_cast<int>(100 - static_cast<uint64_t>(size) * 100 / length);
}

void showFileInfo(const FILEHDR *fileHdr, uint32_t &lengthTotal, uint32_t &sizeTotal)
{
    lengthTotal += fileHdr->fileLen;
    sizeTotal += fileHdr->dataLength;
    int system = fileHdr->hdrFlags & HDR_SYSTEM;
    int d1, d2, d3, hour, minute, second;
    extractDate(fileHdr->fileTime, d1, d2, d3, hour, minute, second);
    std::printf(" %s %7lu %7lu  %2d%%  %02d/%02d/%02d %02d:%02d:%02d %c%s\n", systemName[system > 9 ? 10 : system],
                static_cast<unsigned long>(fileHdr->fileLen), static_cast<unsigned long>(fileHdr->dataLength),
                computeRatio(fileHdr->fileLen, fileHdr->dataLength), d1, d2, d3, hour, minute, second,
                markerOf(fileHdr), formatFilename(fileHdr->memberName, hasWideName(fileHdr)));
}

void showDirPath(int dirIndex)
{
    if (dirIndex == 0)
        return;
    static int chain[MAX_HEADING_LEVELS];
    int depth = 0;
    for (int dir = dirIndex; dir != 0 && depth < MAX_HEADING_LEVELS; dir = getParent(dir))
        chain[depth++] = dir;
    std::fputs(mesg47, stdout);
    for (int i = depth - 1; i >= 0; i--) {
        char shown[PATH_BUFSIZE];
        const DIRHDR *dir = dirHdrList[chain[i]];
        std::printf("/%s", hasWideName(dir) ? "<Unicode>" : showable(dir->dirName, shown));
    }
    int d1, d2, d3, hour, minute, second;
    extractDate(getDirTime(dirIndex), d1, d2, d3, hour, minute, second);
    std::printf(mesg48, d1, d2, d3, hour, minute, second);
    if (viewFlags & VIEW_DIRS)
        archiveChanged = 1;
}

void listFiles()
{
    // Quiet for this archive's listing; the next archive is announced again.
    uint16_t stealth = flags & FLAG_STEALTH;
    flags |= FLAG_STEALTH;
    if (totalArchives != 0)
        std::putchar('\n');
    std::puts("System  Length   Size  Ratio   Date     Time    Name\n"
              "------  ------  ------ -----   ----     ----    ----");
    uint32_t lengthTotal = 0;
    uint32_t sizeTotal = 0;
    uint32_t count = 0;
    for (int dir = getFirstDir(); dir != DIR_END; dir = getNextDir()) {
        bool headingShown = false;
        if (dirHdrList[dir]->firstMember != nullptr)
            showComments(dir);
        if (!(viewFlags & VIEW_FILES))
            listSubdirectories(dir, headingShown);
        if (!(viewFlags & VIEW_DIRS))
            listMembers(dir, headingShown, lengthTotal, sizeTotal, count);
    }
    std::printf("       ------- ------- -----                    ----\n"
                "       %7lu %7lu  %2d%%                     Total: %u %s\n",
                static_cast<unsigned long>(lengthTotal), static_cast<unsigned long>(sizeTotal),
                computeRatio(lengthTotal, sizeTotal), count, filesWord(count));
    grandTotalLength += lengthTotal;
    grandTotalSize += sizeTotal;
    grandTotalFiles += count;
    totalArchives++;
    flags = static_cast<uint16_t>((flags & ~FLAG_STEALTH) | stealth);
}

void showTotals()
{
    if (totalArchives <= 1)
        return;
    std::printf("\nGrand Total:\n       %7lu %7lu                    %2d archives, %u %s\n",
                static_cast<unsigned long>(grandTotalLength), static_cast<unsigned long>(grandTotalSize),
                static_cast<int>(totalArchives), grandTotalFiles, filesWord(grandTotalFiles));
}

}  // namespace quirn
