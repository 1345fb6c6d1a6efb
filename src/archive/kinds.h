// Every kind of Linux entry as an archive keeps it: the records beside the
// OS/2 ones that carry owners, exact times, hard links and devices (their
// layouts are in arcdir/tags.h), the one reader of all the records of a
// member or a directory, and what extraction sets on the entry it made from
// them: owner, extended attributes, permissions and times, in that order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arcdir/archivestate.h"
#include "io/console.h"
#include "system/ea.h"
#include "system/entry.h"
#include "system/options.h"
#include "system/posix.h"

namespace quirn {

class DirIO;
class DirStream;
class EaRecords;
class InStream;
class OutStream;

// What the records of a member or a directory say.
struct EntryDetails {
    int mode = -1;        // the UNIX attribute record: type and permission bits
    int attributes = -1;  // another system's attribute record, as the host attribute byte
    bool hasAccessTime = false;
    uint32_t accessTime = 0;
    bool hasOwner = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string user;
    std::string group;
    bool hasExactTimes = false;
    int64_t writeSeconds = 0;
    uint32_t writeNanoseconds = 0;
    int64_t accessSeconds = 0;
    uint32_t accessNanoseconds = 0;
    std::string hardLink;  // the first path of a hard-linked file, when not empty
    bool hasDevice = false;
    uint32_t deviceMajor = 0;
    uint32_t deviceMinor = 0;
    std::vector<HostXattr> xattrs;

    // The type bits of the stored mode; 0 without a UNIX attribute record.
    uint16_t kind() const { return mode >= 0 ? modeType(static_cast<uint32_t>(mode)) : 0; }
};

// An entry extraction made, for its details to be set: through its handle
// fd, or (fd -1) as the entry name in the directory dir, never followed.
struct MadeTarget {
    int fd;
    int dir;
    const char *name;
    uint16_t kind;     // its type bits
    const char *shown; // its path as the messages show it
};

class KindRecords {
public:
    KindRecords(const Options &options, ArchiveState &archive, EaRecords &ea, InStream &in, OutStream &out,
                DirStream &dir, DirIO &dirIO, Console &console);

    // The records of a member added from info, behind its extended
    // attributes: with -A its owner and exact times; its first path when it
    // is a later name of a hard-linked file (firstPath not empty); a
    // device's numbers. Returns the bytes written.
    uint32_t writeMemberRecords(const FILEINFO &info, const std::string &firstPath);
    // With -A, the owner and exact times of a directory into its data.
    void writeDirRecords(const FILEINFO &info);

    // Reads length bytes of records from the input into details; a damaged
    // extended-attribute record is reported as one of shown's, and with -A
    // counts as a loss.
    void read(uint32_t length, EntryDetails &details, const char *shown);

    // Sets what the records say on the entry made, as the options ask:
    // with -A its owner (with the privilege: by name where the name is
    // known here, else by number), extended attributes, permissions and
    // access time; its modification time unless -T (exact with -A, else
    // headerTime). A directory keeps its set-group-ID bit; set-ID bits stay
    // only where the owner was set.
    void apply(const EntryDetails &details, const MadeTarget &target, uint32_t headerTime, bool directory);

private:
    bool restoreOwner(const EntryDetails &details, const MadeTarget &target);
    void restoreXattrs(const EntryDetails &details, const MadeTarget &target);
    void restoreMode(const EntryDetails &details, const MadeTarget &target, bool owned, bool directory);
    void restoreTimes(const EntryDetails &details, const MadeTarget &target, uint32_t headerTime);
    void readOwner(uint32_t length, EntryDetails &details);

    const Options &options_;
    ArchiveState &archive_;
    EaRecords &ea_;
    InStream &in_;
    OutStream &out_;
    DirStream &dir_;
    DirIO &dirIO_;
    Console &console_;
    OwnerBook owners_;
    // The file system refused extended attributes once in this run: it is
    // said once.
    bool xattrsRefused_ = false;
};

}  // namespace quirn
