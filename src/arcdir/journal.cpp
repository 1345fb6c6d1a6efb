#include "arcdir/journal.h"

#include <cstring>
#include <vector>

#include "io/crc16.h"
#include "io/fastio.h"
#include "system/error.h"
#include "system/posix.h"
#include "system/qrnxtext.h"

namespace quirn {

namespace {

constexpr char JOURNAL_MAGIC[] = "QRNJ";
// The array also holds a terminating 0 byte, which is not written, hence 4 rather than its sizeof.
constexpr int MAGIC_SIZE = 4;
constexpr int HEADER_SIZE = MAGIC_SIZE + 8;
constexpr int CRC_SIZE = 2;
constexpr int COPY_BLOCK = 32768;

// A handle closed when it goes, whatever ends the function.
struct Handle {
    int fd;
    ~Handle()
    {
        if (fd >= 0)
            hrelease(fd);
    }
};

bool journalExists(const char *name)
{
    Handle journal{hopen(name, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE)};
    return journal.fd != -1;
}

void journalName(const char *archivePath, char *name)
{
    tempFileName(archivePath, JOURNAL_EXT, name);
}

void readExactly(int fd, uint8_t *buffer, int count)
{
    if (hread(fd, buffer, count) != count)
        fileError();
}

void writeExactly(int fd, const uint8_t *buffer, int count)
{
    if (hwrite(fd, buffer, count) != count)
        error(err02OutOfDiskSpace);
}

// Copies count bytes from one handle to another, each at its position,
// with their CRC-16 in crc.
void copyBytes(int from, int to, uint32_t count, Crc16 &crc)
{
    std::vector<uint8_t> block(COPY_BLOCK);
    while (count > 0) {
        // A count of 70000 is copied as blocks of 32768, 32768 and 4464 bytes.
        const int size = static_cast<int>(count < COPY_BLOCK ? count : COPY_BLOCK);
        readExactly(from, block.data(), size);
        crc.update(block.data(), size);
        writeExactly(to, block.data(), size);
        count -= static_cast<uint32_t>(size);
    }
}

// The CRC-16 of count bytes from the handle's position on; false when the
// file ends first.
bool checksumOf(int fd, uint32_t count, uint16_t &value)
{
    std::vector<uint8_t> block(COPY_BLOCK);
    Crc16 crc;
    while (count > 0) {
        const int size = static_cast<int>(count < COPY_BLOCK ? count : COPY_BLOCK);
        if (hread(fd, block.data(), size) != size)
            return false;
        crc.update(block.data(), size);
        count -= static_cast<uint32_t>(size);
    }
    value = crc.value;
    return true;
}

// A whole journal: its magic, a length that is what the file holds, and
// the right check value. Leaves the handle at the saved bytes.
bool isWhole(int fd, int64_t &start, uint32_t &count)
{
    uint8_t header[HEADER_SIZE];
    const int64_t size = hlseek(fd, 0, FILE_END);
    if (size < HEADER_SIZE + CRC_SIZE || hlseek(fd, 0, FILE_BEGIN) != 0 ||
        hread(fd, header, HEADER_SIZE) != HEADER_SIZE || std::memcmp(header, JOURNAL_MAGIC, MAGIC_SIZE) != 0)
        return false;
    start = mgetLong(header + MAGIC_SIZE);
    count = mgetLong(header + MAGIC_SIZE + 4);
    if (static_cast<uint64_t>(size) != HEADER_SIZE + static_cast<uint64_t>(count) + CRC_SIZE)
        return false;
    uint16_t computed = 0;
    uint8_t stored[CRC_SIZE];
    if (!checksumOf(fd, count, computed) || hread(fd, stored, CRC_SIZE) != CRC_SIZE ||
        mgetWord(stored) != computed)
        return false;
    return hlseek(fd, HEADER_SIZE, FILE_BEGIN) == HEADER_SIZE;
}

}  // namespace

void writeJournal(ArchiveState &archive, int64_t start)
{
    TempFile &journal = archive.journal;
    const int64_t end = hlseek(archive.fd, 0, FILE_END);
    if (end < start || hlseek(archive.fd, start, FILE_BEGIN) != start)
        fileError();
    // The journal keeps both in 32 bits, as the archive does its positions.
    if (end > MAX_ARCHIVE_BYTES)
        error(err53ArchivePast4GiB);
    journalName(archive.fileName, journal.name);
    journal.fd = hcreat(journal.name, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    if (journal.fd == -1) {
        journal.name[0] = '\0';
        stopAtHostLimit();
        error(err04CannotOpenTempFile);
    }
    const auto count = static_cast<uint32_t>(end - start);
    uint8_t header[HEADER_SIZE];
    std::memcpy(header, JOURNAL_MAGIC, MAGIC_SIZE);
    mputLong(header + MAGIC_SIZE, static_cast<uint32_t>(start));
    mputLong(header + MAGIC_SIZE + 4, count);
    writeExactly(journal.fd, header, HEADER_SIZE);
    Crc16 crc;
    copyBytes(archive.fd, journal.fd, count, crc);
    uint8_t check[CRC_SIZE];
    mputWord(check, crc.value);
    writeExactly(journal.fd, check, CRC_SIZE);
    if (hsync(journal.fd) != 0)
        fileError();
    const int fd = journal.fd;
    journal.fd = -1;
    if (hclose(fd) != 0)
        fileError();
}

void dropJournal(ArchiveState &archive)
{
    TempFile &journal = archive.journal;
    if (journal.fd != -1) {
        hrelease(journal.fd);
        journal.fd = -1;
    }
    if (journal.name[0] != '\0') {
        // The record is emptied before the deletion, so a repeated call does nothing; the name is
        // then built again from the archive's path.
        journal.name[0] = '\0';
        char name[PATH_BUFSIZE];
        journalName(archive.fileName, name);
        hunlink(name);
    }
}

bool restoreFromJournal(const char *path)
{
    char name[PATH_BUFSIZE];
    journalName(path, name);
    if (!journalExists(name))
        return false;
    // A run that is adding holds the archive's lock as long as its journal
    // is on the disk: once the lock is had, a journal there is one of a run
    // that ended without finishing.
    Handle archive{hopenLocked(path, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE,
                               ARCHIVE_LOCK_WAIT_MS)};
    if (archive.fd == HOST_IN_USE)
        error(err49ArchiveInUse, path);
    if (archive.fd == -1)
        error(err03CannotOpenArchive, path);
    Handle journal{hopen(name, OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY)};
    if (journal.fd == -1)
        return false;
    int64_t start = 0;
    uint32_t count = 0;
    if (!isWhole(journal.fd, start, count)) {
        hunlink(name);
        return false;
    }
    if (hlseek(archive.fd, start, FILE_BEGIN) != start || htruncate(archive.fd) != 0)
        fileError();
    Crc16 crc;
    copyBytes(journal.fd, archive.fd, count, crc);
    if (hsync(archive.fd) != 0)
        fileError();
    hunlink(name);
    return true;
}

void dropStaleJournal(const char *path)
{
    char name[PATH_BUFSIZE];
    journalName(path, name);
    if (journalExists(name))
        hunlink(name);
}

}  // namespace quirn
