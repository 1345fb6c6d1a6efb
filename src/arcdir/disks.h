// The disks of a multipart archive: every part is a file of the archive's
// name on a disk of its own, and the user exchanges the disks (or the
// files) when asked; or every part is a volume, a file of at most the
// volume size beside the others (NAME.q01, NAME.q02, ... and the last part
// NAME.qrn), written without a question. Writing creates a part on each
// fresh disk; reading mounts the part that holds the data wanted, found as
// a volume where there is one and else asked for as a disk, recognising
// each part by its trailer.
#pragma once

#include <cstdint>
#include <string>

#include "arcdir/archivestate.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/options.h"

namespace quirn {

class ArcDir;

// The volume that holds part number part of the archive archiveName: the
// archive's name with its extension ".qrn" (in any case, or none) made
// ".qNN", two digits or more counting from 01 (the case of its "q" kept).
std::string volumeName(const char *archiveName, int part);

class Disks final : public ArchiveDisks {
public:
    Disks(const Options &options, ArchiveState &archive, ArcDir &tree, Console &console)
        : options_(options), archive_(archive), tree_(tree), console_(console)
    {
    }
    Disks(const Disks &) = delete;
    Disks &operator=(const Disks &) = delete;

    // The part being written is the file a failure deletes; a finished part
    // stays on its disk. A finished volume takes its own name, which a file
    // there already keeps (err03CannotOpenArchive) unless -K lets it be replaced; the
    // archive records it as one that a failure deletes.
    void closePart(int part) override;
    void dropPart() override;
    // A file of the archive's name on the fresh disk ends the run with
    // err03CannotOpenArchive, unless -K lets it be overwritten. The next volume takes the
    // archive's name, which nothing else may hold meanwhile (err03CannotOpenArchive).
    int newPart() override;
    void addPartEnd(uint32_t end) override;
    int64_t volumeSize() const override { return options_.volumeSize; }
    // A part number fits 15 bits; the part table of volumes fits a volume
    // of its own.
    int maxLastPart() const override;

    // Volumes are written: a first volume of the archive's name there
    // already ends the run with err03CannotOpenArchive before anything is written, unless -K
    // lets it be replaced.
    void checkFirstVolume() const;

    // The part list is the tree's: the end of each part but the last, the
    // last part's number and the end of the contents.
    int lastPart() const override;
    uint32_t partEnd(int part) const override;
    int partOf(uint32_t position) const override;
    // The last part is the file whose trailer marks it as the last, unless
    // the part table sits on a disk of its own; every other part is the
    // file whose part trailer carries its number. The part is looked for as
    // a volume beside the archive first (the last data part as the archive
    // itself, unless the part table has a disk of its own); only when that
    // is not there, or holds another part, the disk is asked for, and then
    // the part is looked for as the volume and under the archive's name.
    int mountPart(int part) override;

private:
    bool isPart(int fd, int part) const;
    int openPart(const char *name, int part) const;

    const Options &options_;
    ArchiveState &archive_;
    ArcDir &tree_;
    Console &console_;
};

}  // namespace quirn
