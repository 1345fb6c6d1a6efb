// Running one command over one open archive: walking the disk for the files
// to add, marking the members and directories the data-file names select,
// and the pass over the members that lists, extracts, tests, shows,
// deletes, freshens or replaces them. Also the run's lists of archives
// already processed and of added files to delete when moving.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "arcdir/arcdir.h"
#include "arcdir/archivestate.h"
#include "io/console.h"
#include "io/fastio.h"
#include "select/nameindex.h"
#include "select/script.h"
#include "system/error.h"
#include "system/options.h"
#include "system/posix.h"

namespace quirn {

class ArcDir;
class Archiver;
class DirIO;
class EaRecords;
struct ErrorInfo;
struct FILEHDR;
class HostEAs;
class KindRecords;
class Lister;
class PackPool;
class Paths;

class ArchiveRun {
public:
    // What the pass works with besides the options and the archive state:
    // the directory tree and its reader-writer, the host paths and
    // attributes, the member operations and the listing; in reads the
    // archive, fileIn a data file being added, out writes the archive or its
    // new copy, dir the directory data; the pack pool takes the members a
    // pass adds when the run has workers.
    struct Parts {
        ArcDir &tree;
        DirIO &dirIO;
        Paths &paths;
        HostEAs &hostEAs;
        EaRecords &ea;
        KindRecords &kinds;
        Archiver &archiver;
        Lister &lister;
        InStream &in;
        OutStream &out;
        DirStream &dir;
        InStream &fileIn;
        Console &console;
        DataFileList &dataFiles;
        PackPool &packPool;
    };

    ArchiveRun(const Options &options, ArchiveState &archive, const Parts &parts);
    ~ArchiveRun();
    ArchiveRun(const ArchiveRun &) = delete;
    ArchiveRun &operator=(const ArchiveRun &) = delete;

    // Set by the main program for the delete pass of a moving extraction:
    // that pass deletes only the members the extraction pass extracted.
    bool moveDeletePass = false;

    // Runs the pass letter of the archive state (choice) over the archive
    // whose directory is in memory.
    void handleArchive();

    // True when the name was recorded before in this run; else records it,
    // false.
    bool addArchiveName(const char *name);
    void freeArchiveNames();

    // Deletes the files added while moving, once the archive is finished.
    void wipeFilePaths();
    // Files added while moving wait to be deleted.
    bool filesToWipe() const;

    // Some data-file name took a file or a member in this run.
    bool anyNameMatched() const { return anyNameMatched_; }

    // Each data-file name that took nothing is warned of and counts as
    // lost. X, T, P, V and D call it once every archive of the run is done:
    // a name that took a member or a directory in any of them took
    // something.
    void warnUnmatchedNames();

private:
    // Levels below the starting directory that the disk walk searches: as
    // many as the archive's directory tree holds.
    static constexpr int MAX_WALK_DEPTH = MAX_DIR_LEVELS;

    // A list of path copies.
    struct PathNode {
        PathNode *next;
        char path[1];
    };

    // The saved search of one level of the walk.
    struct WalkLevel {
        int pathLength;
        FILEINFO info;
    };

    // The state of one member pass.
    struct MemberPass {
        FILEHDR *prev;           // the member before the current one
        FILEHDR *replacedStart;  // members freshened or replaced, in order
        FILEHDR *replacedEnd;
    };

    static PathNode *newPathNode(const char *path);
    static void freePathList(PathNode *&head);

    void putMagic();
    bool wholeArchiveEncrypted() const;
    void addDataFile(const char *path, const FILEINFO &info, int dirIndex, int fd, const std::string &firstPath);
    // The search bits of the walk: entries as they are, links followed with
    // -Zfollow.
    int walkSearch() const;
    // The handle a member's content is read through: a regular file's, a
    // link's target as content (its length into info); -1 for a FIFO or a
    // device, which have none (open false then), and -1 with open false
    // when the entry cannot be read.
    int openEntry(const char *path, FILEINFO &info, bool &open);
    // The first path of a hard-linked file in the archive, when the file
    // was added before under another name; else the name is recorded as its
    // first.
    std::string firstPathOf(const FILEINFO &info, int dirIndex);
    bool isDirectoryLoop(const FILEINFO &info, int depth) const;
    // A message of the pass about a name, shown behind the members still
    // waiting to be written; warnAbout() for a warning.
    void tell(Format<const char *> format, const char *name);
    void warnAbout(Format<const char *> format, const char *name);
    void say(const char *format, const char *name, bool alert);
    // A file the format cannot hold is left out with a warning; a time it
    // cannot hold was clamped, and a warning says so. Either is a loss.
    bool fitsFormat(const FILEINFO &info, const char *name);
    void warnClampedTime(const FILEINFO &info, const char *name);
    int openDataFile(const char *path);
    template <typename... Args>
    [[noreturn]] void stopWalk(CheckedError<std::type_identity_t<Args>...> entry, Args... args);
    void stopWalkAtHostLimit();
    int searchWalk(const char *pattern, int attributes, FILEINFO &info);
    // Records a file added while moving.
    void addFilePath(const char *path);

    void addDataFiles();
    void addFiles();
    void updateArchive();
    // Adds the files matching names under path; the first prefix characters
    // of path (base path and drive) are not stored in the archive.
    void processDir(const NameSet &names, const char *path, int prefix);
    // Makes sure the first length characters of stored (a part of full)
    // exist as archive directories below directory index.
    void addDirPath(char *full, char *stored, int length, int index);
    bool isOwnFile(const char *full, const FILEINFO &info) const;
    int archiveDirFor(char *full, char *stored, int storedDirLength);
    void takeFile(char *full, char *stored, int storedDirLength, FILEINFO &info);
    void enterDirectory(char *full, char *stored, const FILEINFO &info);
    void descend(int &depth, int &pathLength, char *stored, FILEINFO &info);

    void noteMatch(const DataFileName &name);
    // Every name of names that takes name is noted; true when one does.
    bool noteMatches(const NameSet &names, const char *name);
    void reportUnmatched();

    void markParents(FILEHDR *member) const;
    // The names that take the member, of the entries of the data-file list
    // that take its directory (dirEntries_), or of every entry with -r, are
    // noted; true when one does.
    bool memberSelected(const FILEHDR *member);
    void markMembers();
    void markSubdirectories(int dir, const DataFilePath *entry);
    void markDirectories();

    bool isSelectedInPass(const FILEHDR *member) const;
    void unlinkMember(FILEHDR *member);
    void passOver(const FILEHDR *member);
    void copyMember(const FILEHDR *member);
    bool deleteMember(FILEHDR *member);
    void useMemberDirectory(const FILEHDR *member);
    bool replaceMember(FILEHDR *member);
    bool handleSelected(FILEHDR *member, bool &endPass);
    void handleUnselected(FILEHDR *member);
    void memberPass(bool afterCryptInfo);
    void copyUnchangedMembers();
    void rejoinReplaced();
    void startNewCopy();
    void finishNewCopy();
    void discardNewCopy();
    void finishCopy();
    bool passMembers();
    void processMembers();

    const Options &options_;
    ArchiveState &archive_;
    ArcDir &tree_;
    DirIO &dirIO_;
    Paths &paths_;
    HostEAs &hostEAs_;
    EaRecords &ea_;
    KindRecords &kinds_;
    Archiver &archiver_;
    Lister &lister_;
    InStream &in_;
    OutStream &out_;
    DirStream &dir_;
    InStream &fileIn_;
    Console &console_;
    DataFileList &dataFiles_;
    PackPool &packPool_;

    // The marked member of a unit-compressed archive after which the pass
    // ends.
    FILEHDR *lastMarked_ = nullptr;
    MemberPass pass_{};

    // The files with several names added in this pass, by file system and
    // inode, with the name of their first path in the archive.
    std::map<std::pair<uint64_t, uint64_t>, std::string> hardLinks_;
    // The directory a walk starts in, by file system and inode: a loop
    // back to it is found like one to any directory on the way.
    std::pair<uint64_t, uint64_t> walkStart_{};
    bool walkStartKnown_ = false;
    // The file that standard output writes, when the archive goes there
    // and it is a file, by file system and inode.
    std::pair<uint64_t, uint64_t> outputFile_{};
    bool outputIsFile_ = false;

    // Which data-file names took something, by their numbers: in this
    // archive for the commands that take files from the disk, in any
    // archive of the run for the others.
    std::vector<bool> matchedNames_;
    bool anyNameMatched_ = false;
    // Made once, as the list stays as it is for the whole run.
    NameIndex nameIndex_;
    // The entries of the list that take the directory being marked.
    std::vector<const DataFilePath *> dirEntries_;

    PathNode *archiveNames_ = nullptr;  // was archiveNameListHead
    PathNode *movedFiles_ = nullptr;    // was filePathListHead
    PathNode *movedFilesEnd_ = nullptr;

    // The disk walk's path and saved searches; the search directory of one
    // data-file entry.
    // Path buffers are written before they are read: left uninitialised,
    // the pages a run never uses cost no memory.
    char walkPath_[PATH_BUFSIZE + 8];
    WalkLevel walkLevels_[MAX_WALK_DEPTH + 1] = {};
    char searchDir_[2 * PATH_BUFSIZE];
};

}  // namespace quirn
