// The parts of a multipart archive: the names of volumes, and the limit of
// the part table that the output stream keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "arcdir/arcdir.h"
#include "arcdir/archivestate.h"
#include "arcdir/disks.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/options.h"
#include "testutil.h"

namespace quirn {
namespace {

// Checks how volumes are named, how high the number of the last part may go, and what an output
// stream does when it reaches that limit. The first two tests call volumeName and Disks directly.
// The third connects TwoVolumes to an output stream and writes until no further part is allowed.
// Part numbers start at 0, while the names of volumes count from 1.
TEST(Volumes, NamesCountFromOneBesideTheArchive)
{
    // The number has at least two digits and grows when needed: part 98 gives Q99, part 99 gives
    // q100. Only the last extension is replaced, and its first letter keeps its case.
    const struct {
        const char *archive;
        int part;
        const char *volume;
    } cases[] = {
        {"arc.qrn", 0, "arc.q01"},
        {"dir/Back.QRN", 98, "dir/Back.Q99"},
        {"arc.qrn", 99, "arc.q100"},
        {"x.Qrn", 32767, "x.Q32768"},
        {"home.2027-01-03.qrn", 1, "home.2027-01-03.q02"},
        {"plain", 0, "plain.q01"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(volumeName(c.archive, c.part), c.volume) << c.archive << " " << c.part;
}

TEST(Volumes, ThePartTableFitsAVolumeOfItsOwn)
{
    Options options;
    ArchiveState archive;
    Streams streams;
    ArcDir tree{options, streams.in};
    Console console{options};
    Disks disks{options, archive, tree, console};
    // Disks: part numbers of 15 bits. Volumes: the magic, 4 bytes for each
    // part before the last and the 15 bytes of the ending.
    EXPECT_EQ(disks.maxLastPart(), 0x7FFF);
    // 65536 - 19 leaves 65517 bytes, room for 16379 entries; one more would need 65539 bytes in
    // all.
    options.volumeSize = MIN_VOLUME_SIZE;
    EXPECT_EQ(disks.maxLastPart(), (65536 - 19) / 4);
    EXPECT_EQ(4 + 4 * disks.maxLastPart() + 15, 65535);
    // (1048576 - 19) / 4 is 262139, so the 15-bit limit decides again.
    options.volumeSize = 1 << 20;
    EXPECT_EQ(disks.maxLastPart(), 0x7FFF);
    options.volumeSize = MAX_VOLUME_SIZE;
    EXPECT_EQ(disks.maxLastPart(), 0x7FFF);
}

// Volumes of the smallest size in a directory, whose part table holds one
// entry.
class TwoVolumes final : public ArchiveDisks {
public:
    explicit TwoVolumes(const test::TempDir &dir) : dir_(dir) { fd = open(0); }
    ~TwoVolumes()
    {
        if (fd != -1)
            ::close(fd);
    }
    void closePart(int) override
    {
        ::close(fd);
        // Keeps the destructor from closing the same descriptor twice.
        fd = -1;
        closed++;
    }
    void dropPart() override { closePart(0); }
    // The count of closed parts is also the number of the next one: after part 0 is closed, this
    // opens part1.
    int newPart() override { return fd = open(closed); }
    void addPartEnd(uint32_t) override {}
    int64_t volumeSize() const override { return MIN_VOLUME_SIZE; }
    int maxLastPart() const override { return 1; }
    int lastPart() const override { return 0; }
    uint32_t partEnd(int) const override { return 0; }
    int partOf(uint32_t) const override { return 0; }
    int mountPart(int) override { return -1; }

    int fd = -1;
    int closed = 0;

private:
    int open(int part) const
    {
        return ::open(dir_.file("part" + std::to_string(part)).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    }
    const test::TempDir &dir_;
};

TEST(Volumes, APartBeyondThePartTableEndsTheRun)
{
    // Declared before volumes, which keeps a reference to it.
    test::TempDir dir;
    TwoVolumes volumes{dir};
    Streams streams;
    OutStream &out = streams.out;
    out.setDisks(&volumes);
    out.setMultipart(true);
    out.use(volumes.fd);
    out.reset();
    const auto result = test::runCaptured([&] {
        // Two volumes cannot hold this much, so the stream has to ask for a third.
        for (int i = 0; i < 3 * MIN_VOLUME_SIZE; i++)
            out.putByte(i & 0xFF);
    });
    EXPECT_EQ(result.exitLevel, 13);
    EXPECT_NE(result.output.find("Too many parts for one archive (at most 2)"), std::string::npos) << result.output;
    EXPECT_EQ(volumes.closed, 1) << "the second volume is full when the limit is met";
}

}  // namespace
}  // namespace quirn
