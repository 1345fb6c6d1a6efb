// Archive paths on the host: the host paths of the archive's directories
// and members, and the directory tree made on extraction. Every component
// goes through the host's name rules (system/filesys.h); a component that
// would come out empty becomes "_", so an archive's names never climb out
// of the destination or name it absolutely. Results are buffers of the
// object, valid until the next call of the same method.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "arcdir/archivestate.h"
#include "archive/ea.h"
#include "archive/kinds.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/filesys.h"
#include "system/options.h"

namespace quirn {

class Paths {
public:
    // The base path (-B), the destination's file system and the options of
    // the tree come from options; the archive's handle and drive from archive;
    // the directories from the tree; the directories' attribute data is
    // found through dirIO and read from in through kinds, which sets what
    // it says; the directories are made in the destination.
    Paths(const Options &options, ArchiveState &archive, ArcDir &tree, DirIO &dirIO, InStream &in, KindRecords &kinds,
          Destination &destination, Console &console);
    Paths(const Paths &) = delete;
    Paths &operator=(const Paths &) = delete;

    // The relative host path of an archive directory, each component
    // followed by '/'; err12PathStartTooLong when it grows beyond a path.
    char *getPath(int dirIndex);

    // The base path in force, with its closing '/' (empty for none): -B,
    // or while a member is freshened or replaced without stored
    // directories and without -B, the path of the member's directory.
    const char *basePath() const { return memberBase_ ? memberBasePath_ : options_.basePath; }
    int baseLength() const { return memberBase_ ? memberBaseLength_ : options_.basePathLen; }
    // The path of the directory dirIndex stands for the base path, until
    // dropMemberBase.
    void useMemberBase(int dirIndex);
    void dropMemberBase() { memberBase_ = false; }

    // The member's relative host path: its directory's path with directories
    // stored, then its name; err13JoinedPathTooLong when too long.
    char *buildInternalPath(const FILEHDR *fileHdr);
    // The length of the last internal path. (was internalPathLen)
    int internalPathLength() const { return internalPathLen_; }

    // The base path followed by the internal path; err13JoinedPathTooLong when too long.
    char *buildExternalPath(const FILEHDR *fileHdr);
    // True when both paths of the member fit (withBase: the external path
    // too), so that building them ends nothing.
    bool pathsFit(const FILEHDR *fileHdr, bool withBase);

    // Whether the last component made differs from the archive's name: after
    // a member path, the member's own name.
    bool isTruncated() const { return name_.isTruncated(); }

    // Creates the selected archive directories under the base path, never
    // through a link, and reads their stored details.
    void makeDirTree();
    // Gives the directories makeDirTree created their stored details once
    // their members are in them (on this host, extracting members into a
    // directory changes its time, a default ACL would reach the members,
    // and the permissions could keep them out): inner directories first.
    void restoreDirTimes();
    // The destination's handles go at the end of a pass.
    void releaseDestination() { destination_.close(); }

private:
    const char *narrowed(const char *name, bool wide);
    const char *hostComponent(const char *name, bool wide);
    int collectChain(int dirIndex);
    void setDirTreePath(const char *path);
    bool existsOnDisk(const char *path, bool &conflict) const;
    void refuseDirectory(int dir, bool throughLink);
    void announceDirectory(int dir, const char *path, bool renamed);

    const Options &options_;
    ArchiveState &archive_;
    ArcDir &tree_;
    DirIO &dirIO_;
    InStream &in_;
    KindRecords &kinds_;
    Destination &destination_;
    Console &console_;
    HostName name_;
    // Path buffers are written before they are read: left uninitialised,
    // the pages a run never uses cost no memory.
    // A name in 16-bit units as bytes.
    char narrowName_[MAX_NAME_LENGTH + 1];
    char pathName_[PATH_BUFSIZE];
    char internalPath_[PATH_BUFSIZE];
    int internalPathLen_ = 0;
    char externalPath_[PATH_BUFSIZE];
    // The chain of a directory's ancestors, outermost first, root excluded.
    int dirChain_[MAX_DIRS];
    // The directories the last makeDirTree created, in its order, and
    // their stored details.
    std::vector<int> dirCreated_;
    std::unordered_map<int, EntryDetails> dirDetails_;
    // The path of a directory on disk: the base path, then its path,
    // without the closing '/'.
    char dirTreePath_[PATH_BUFSIZE];
    // The member's directory standing for the base path.
    bool memberBase_ = false;
    char memberBasePath_[PATH_BUFSIZE];
    int memberBaseLength_ = 0;
};

}  // namespace quirn
