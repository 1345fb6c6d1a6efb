/*
 * Moves a multipart archive from one part to the next, both when writing and when reading. A part
 * is written under the archive's own name; closing it renames it to its volume name if a volume
 * size is set, which frees the archive's name for newPart. Reading goes through mountPart, which
 * tries names and prompts until a file's trailer matches the part wanted. Both directions share
 * the handle in the archive state and the part table held by the directory tree.
 */
#include "arcdir/disks.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "system/error.h"
#include "system/posix.h"

namespace quirn {

namespace {

constexpr char ARCHIVE_EXT[] = ".qrn";
constexpr int ARCHIVE_EXT_SIZE = 4;
// The words of the part table besides one per part: the zero word, the
// last data part's number, the end of the contents, the CRC, the flags
// byte and the magic, behind the part's own magic.
constexpr int TAIL_FIXED_BYTES = QUIRN_ID_SIZE + TRAILER_SIZE;

}  // namespace

// Parts count from 0 but names from 1: part 0 of "SET.QRN" is "SET.Q01", and part 99 is
// "SET.Q100", since two digits are only the minimum.
std::string volumeName(const char *archiveName, int part)
{
    std::string name(archiveName);
    const size_t length = name.size();
    char q = 'q';
    if (length >= ARCHIVE_EXT_SIZE && strcasecmp(name.c_str() + length - ARCHIVE_EXT_SIZE, ARCHIVE_EXT) == 0) {
        q = name[length - ARCHIVE_EXT_SIZE + 1];
        name.resize(length - ARCHIVE_EXT_SIZE);
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%c%02d", q, part + 1);
    return name + suffix;
}

int Disks::maxLastPart() const
{
    if (options_.volumeSize == 0)
        return MAX_PART_NUMBER;
    // Each part takes a four-byte word in the table, so what a volume has left after the fixed
    // bytes, divided by 4, bounds the part number.
    const int64_t fit = (options_.volumeSize - TAIL_FIXED_BYTES) / 4;
    return fit < MAX_PART_NUMBER ? static_cast<int>(fit) : MAX_PART_NUMBER;
}

// Only the first volume is probed; a later name that is already taken shows up when closePart
// renames.
void Disks::checkFirstVolume() const
{
    if (options_.flags & FLAG_OVERWRITE_ARCHIVE)
        return;
    const std::string first = volumeName(archive_.fileName, 0);
    const int existing = hopen(first.c_str(), OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY);
    if (existing != -1) {
        hclose(existing);
        error(err03CannotOpenArchive, first.c_str());
    }
}

void Disks::closePart(int part)
{
    if (options_.volumeSize != 0) {
        const std::string volume = volumeName(archive_.fileName, part);
        const bool replace = (options_.flags & FLAG_OVERWRITE_ARCHIVE) != 0;
        if ((replace ? hreplace(archive_.fileName, volume.c_str()) : hrename(archive_.fileName, volume.c_str())) != 0)
            error(err03CannotOpenArchive, volume.c_str());
        // Counted only after the rename has succeeded, so a failure deletes no volume that kept
        // its name from before; closing part 0 makes this 1.
        archive_.volumesWritten = part + 1;
    }
    hclose(archive_.fd);
    // Both fields hold the same handle, so they are cleared together and neither is left pointing
    // at a closed one.
    archive_.fd = archive_.errorFile.fd = -1;
}

// The unfinished part is deleted under the archive's name, which it still has, and volumesWritten
// stays as it was.
void Disks::dropPart()
{
    hclose(archive_.fd);
    archive_.fd = archive_.errorFile.fd = -1;
    hunlink(archive_.fileName);
    console_.warn(warn05SectionTooShort);
}

int Disks::newPart()
{
    if (options_.volumeSize != 0) {
        const int fd = hcreateNew(archive_.fileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
        if (fd < 0) {
            stopAtHostLimit();
            error(err03CannotOpenArchive, archive_.fileName);
        }
        archive_.fd = archive_.errorFile.fd = fd;
        return fd;
    }
    console_.multipartWait(Console::DISK_NEXT, 0);
    // The probe has to come after the prompt, because it is the newly inserted disk that matters,
    // and before hcreat makes the file.
    if (!(options_.flags & FLAG_OVERWRITE_ARCHIVE)) {
        const int existing = hopen(archive_.fileName, OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY);
        if (existing != -1) {
            hclose(existing);
            error(err03CannotOpenArchive, archive_.fileName);
        }
    }
    const int fd = hcreat(archive_.fileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    if (fd == -1) {
        stopAtHostLimit();
        error(err03CannotOpenArchive, archive_.fileName);
    }
    archive_.fd = archive_.errorFile.fd = fd;
    return fd;
}

void Disks::addPartEnd(uint32_t end)
{
    tree_.addPartSize(end);
}

int Disks::lastPart() const
{
    return tree_.lastPart;
}

uint32_t Disks::partEnd(int part) const
{
    return tree_.getPartSize(part);
}

int Disks::partOf(uint32_t position) const
{
    return tree_.getPartNumber(position);
}

// The file's last bytes: a part trailer with the part's number, or the end
// of the last part with the end of the contents where a directory length
// would be.
bool Disks::isPart(int fd, int part) const
{
    const int64_t fileEnd = hlseek(fd, 0, FILE_END);
    // A part can be shorter than a full trailer, so only the bytes that exist are read; a failed
    // seek gives -1 and is rejected by the next test.
    const int length = fileEnd < TRAILER_SIZE ? static_cast<int>(fileEnd) : TRAILER_SIZE;
    if (length < PART_TRAILER_SIZE)
        return false;
    uint8_t end[TRAILER_SIZE] = {};
    // Short reads are aligned to the end of the buffer, so the magic, flags and part number stay
    // at fixed offsets from its end.
    uint8_t *start = end + TRAILER_SIZE - length;
    if (hlseek(fd, fileEnd - length, FILE_BEGIN) == -1 || hread(fd, start, length) != length)
        return false;
    if (std::memcmp(end + TRAILER_SIZE - QUIRN_ID_SIZE, QUIRN_ID, QUIRN_ID_SIZE) != 0)
        return false;
    const uint8_t flags = end[TRAILER_SIZE - QUIRN_ID_SIZE - 1];
    // The last part carries no part number to compare, so it is recognised by a full trailer whose
    // end of contents equals the tree's.
    if (flags & ARCH_MULTIPART_LAST)
        return length == TRAILER_SIZE && part == tree_.lastPart && !tree_.separateTail &&
               mgetLong(end + 4) == tree_.endPosition;
    return (flags & ARCH_MULTIPART_PART) && mgetWord(end + TRAILER_SIZE - PART_TRAILER_SIZE) == part;
}

// Returns an open handle that the caller then owns, or -1 when the file is absent or is another
// part, whose handle is closed here.
int Disks::openPart(const char *name, int part) const
{
    const int fd = hopen(name, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
    if (fd == -1) {
        stopAtHostLimit();
        return -1;
    }
    if (isPart(fd, part))
        return fd;
    hclose(fd);
    return -1;
}

int Disks::mountPart(int part)
{
    // The old part is closed before any prompt, so no handle is held on a disk the user is about
    // to exchange.
    if (archive_.fd != -1)
        hclose(archive_.fd);
    archive_.fd = -1;
    // With lastPart 2 and no separate tail, part 2 is the archive file itself and part 1 is its
    // ".q02" volume.
    const bool inArchive = part == tree_.lastPart && !tree_.separateTail;
    const std::string volume = inArchive ? std::string(archive_.fileName) : volumeName(archive_.fileName, part);
    int fd = openPart(volume.c_str(), part);
    // This loop has no failure return: it prompts again until a matching part is opened.
    while (fd == -1) {
        console_.multipartWait(0, static_cast<unsigned>(part));
        fd = openPart(volume.c_str(), part);
        if (fd == -1 && !inArchive)
            fd = openPart(archive_.fileName, part);
    }
    archive_.fd = fd;
    return fd;
}

}  // namespace quirn
