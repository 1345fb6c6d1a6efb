// The disks of a multipart archive: every part is a file of the archive's
// name on a disk of its own, and the user exchanges the disks (or the
// files) when asked. Writing creates a part on each fresh disk; reading
// mounts the part that holds the data wanted, recognising each part by its
// trailer.
#pragma once

#include <cstdint>

#include "arcdir/archivestate.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/options.h"

namespace quirn {

class ArcDir;

class Disks final : public ArchiveDisks {
public:
    Disks(Options &options, ArchiveState &archive, ArcDir &tree, Console &console)
        : options_(options), archive_(archive), tree_(tree), console_(console)
    {
    }
    Disks(const Disks &) = delete;
    Disks &operator=(const Disks &) = delete;

    // The part being written is the file a failure deletes; a finished part
    // stays on its disk.
    void closePart() override;
    void dropPart() override;
    // A file of the archive's name on the fresh disk ends the run with
    // err03, unless -K lets it be overwritten.
    int newPart() override;
    void addPartEnd(uint32_t end) override;

    // The part list is the tree's: the end of each part but the last, the
    // last part's number and the end of the contents.
    int lastPart() const override;
    uint32_t partEnd(int part) const override;
    int partOf(uint32_t position) const override;
    // The last part is the file whose trailer marks it as the last, unless
    // the part table sits on a disk of its own; every other part is the
    // file whose part trailer carries its number.
    int mountPart(int part) override;

private:
    bool isPart(int fd, int part) const;

    Options &options_;
    ArchiveState &archive_;
    ArcDir &tree_;
    Console &console_;
};

}  // namespace quirn
