#include "arcdir/disks.h"

#include <cstring>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "system/error.h"
#include "system/posix.h"

namespace quirn {

void Disks::closePart()
{
    hclose(archive_.fd);
    archive_.fd = archive_.errorFile.fd = -1;
}

void Disks::dropPart()
{
    hclose(archive_.fd);
    archive_.fd = archive_.errorFile.fd = -1;
    hunlink(archive_.fileName);
}

int Disks::newPart()
{
    console_.multipartWait(Console::DISK_NEXT, 0);
    if (!(options_.flags & FLAG_OVERWRITE_ARCHIVE)) {
        const int existing = hopen(archive_.fileName, OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY);
        if (existing != -1) {
            hclose(existing);
            error(err03, archive_.fileName);
        }
    }
    const int fd = hcreat(archive_.fileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    if (fd == -1) {
        stopAtHostLimit();
        error(err03, archive_.fileName);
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
    const int length = fileEnd < TRAILER_SIZE ? static_cast<int>(fileEnd) : TRAILER_SIZE;
    if (length < PART_TRAILER_SIZE)
        return false;
    uint8_t end[TRAILER_SIZE] = {};
    uint8_t *start = end + TRAILER_SIZE - length;
    if (hlseek(fd, fileEnd - length, FILE_BEGIN) == -1 || hread(fd, start, length) != length)
        return false;
    if (std::memcmp(end + TRAILER_SIZE - QUIRN_ID_SIZE, QUIRN_ID, QUIRN_ID_SIZE) != 0)
        return false;
    const uint8_t flags = end[TRAILER_SIZE - QUIRN_ID_SIZE - 1];
    if (flags & ARCH_MULTIPART_LAST)
        return length == TRAILER_SIZE && part == tree_.lastPart && !tree_.separateTail &&
               mgetLong(end + 4) == tree_.endPosition;
    return (flags & ARCH_MULTIPART_PART) && mgetWord(end + TRAILER_SIZE - PART_TRAILER_SIZE) == part;
}

int Disks::mountPart(int part)
{
    if (archive_.fd != -1)
        hclose(archive_.fd);
    archive_.fd = -1;
    for (;;) {
        console_.multipartWait(0, static_cast<unsigned>(part));
        const int fd = hopen(archive_.fileName, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
        if (fd == -1) {
            stopAtHostLimit();
            continue;
        }
        if (isPart(fd, part)) {
            archive_.fd = fd;
            return fd;
        }
        hclose(fd);
    }
}

}  // namespace quirn
