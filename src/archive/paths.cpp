/*
 * Turns directory and member names from the archive into host paths, and makes the selected
 * directories on disk at extraction. Names pass through narrowed and hostComponent, getPath
 * strings a directory's components together, and the build methods add the member's name and the
 * base path. The results sit in shared buffers of the object, so a later call overwrites an
 * earlier result, and isTruncated answers for the last component converted. makeDirTree leaves a
 * list of the directories it made, which restoreDirTimes works through once their members are in
 * place.
 */
#include "archive/paths.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>

#include "arcdir/tags.h"
#include "io/console.h"
#include "system/ea.h"
#include "system/entry.h"
#include "system/error.h"
#include "system/posix.h"

namespace quirn {

namespace {

// a followed by b into buffer; the caller has checked that they fit a path.
void joinInto(char *buffer, const char *a, const char *b)
{
    size_t aLength = std::strlen(a);
    size_t bLength = std::strlen(b);
    std::memcpy(buffer, a, aLength);
    std::memcpy(buffer + aLength, b, bLength + 1);
}

void removeClosingSlash(char *path)
{
    size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '/')
        path[length - 1] = '\0';
}

}  // namespace

Paths::Paths(const Options &options, ArchiveState &archive, ArcDir &tree, DirIO &dirIO, InStream &in, KindRecords &kinds,
             Destination &destination, Console &console)
    : options_(options), archive_(archive), tree_(tree), dirIO_(dirIO), in_(in), kinds_(kinds),
      destination_(destination), console_(console)
{
}

// A name in 16-bit Unicode units, as the UTF-8 bytes of a Linux name, cut
// before a character that would not fit a name component; a lone surrogate
// becomes '_'.
const char *Paths::narrowed(const char *name, bool wide)
{
    // A name in bytes is handed back as it is, without a copy or a length limit; a wide one lands
    // in narrowName_ and lasts until the next wide name.
    if (!wide)
        return name;
    const auto *units = reinterpret_cast<const uint16_t *>(name);
    int length = 0;
    for (int i = 0; units[i] != 0; ++i) {
        uint32_t code = units[i];
        // Reading units[i + 1] stays inside the name, since units[i] is not zero and the
        // terminator follows at the latest. The pair D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600, and the extra step of i passes over its second half.
        if (code >= 0xD800 && code <= 0xDBFF && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = '_';
        }
        uint8_t bytes[4];
        int count;
        if (code < 0x80) {
            bytes[0] = static_cast<uint8_t>(code);
            count = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<uint8_t>(0xC0 | (code >> 6));
            bytes[1] = static_cast<uint8_t>(0x80 | (code & 0x3F));
            count = 2;
        } else if (code < 0x10000) {
            bytes[0] = static_cast<uint8_t>(0xE0 | (code >> 12));
            bytes[1] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | (code & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<uint8_t>(0xF0 | (code >> 18));
            bytes[1] = static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = static_cast<uint8_t>(0x80 | (code & 0x3F));
            count = 4;
        }
        // The whole character is measured before the copy, so a cut never leaves part of a UTF-8
        // sequence: with two bytes left, a three-byte character ends the name. The buffer's last
        // byte stays free for the terminator.
        if (length + count > MAX_NAME_LENGTH)
            break;
        std::memcpy(narrowName_ + length, bytes, static_cast<size_t>(count));
        length += count;
    }
    narrowName_[length] = '\0';
    return narrowName_;
}

// The host form of one archive name component; never empty.
const char *Paths::hostComponent(const char *name, bool wide)
{
    return name_.component(narrowed(name, wide), options_.destIsHPFS);
}

// Walks from the directory up to the root, index 0, then reverses the list in place: 7 inside 3 is
// gathered as 7, 3 and left as 3, 7. The MAX_DIRS limit keeps the walk inside dirChain_ and ends
// it even when parent links form a loop. Returns the depth, 0 for the root.
int Paths::collectChain(int dirIndex)
{
    int depth = 0;
    for (int dir = dirIndex; dir != 0 && depth < MAX_DIRS; dir = tree_.getParent(dir))
        dirChain_[depth++] = dir;
    for (int i = 0; i < depth / 2; ++i) {
        int outer = dirChain_[depth - 1 - i];
        dirChain_[depth - 1 - i] = dirChain_[i];
        dirChain_[i] = outer;
    }
    return depth;
}

// err14JoinedPathStartTooLong when the base path and path do not fit a path.
void Paths::setDirTreePath(const char *path)
{
    size_t length = std::strlen(path);
    if (static_cast<size_t>(baseLength()) + length > static_cast<size_t>(MAX_PATH))
        error(err14JoinedPathStartTooLong, basePath(), path);
    joinInto(dirTreePath_, basePath(), path);
}

bool Paths::existsOnDisk(const char *path, bool &conflict) const
{
    // A path under the destination, by the case rule of its file system.
    return dirExists(path, options_.destIsHPFS, conflict);
}

// A directory that cannot be made, because its way leads through a link or
// a file stands in its place: warned about, and nothing in it is
// extracted; the run counts it as lost.
void Paths::refuseDirectory(int dir, bool throughLink)
{
    char shown[PATH_BUFSIZE];
    // pathName_ still holds what getPath built for this directory in makeDirTree, so the warning
    // names it relative to the base path.
    removeClosingSlash(pathName_);
    console_.warn(throughLink ? warn10ThroughSymbolicLink : warn09DirectoryConflictsWithFile, showable(pathName_, shown));
    tree_.selectDirNo(dir, Selection::none);
    archive_.lostCount++;
}

void Paths::announceDirectory(int dir, const char *path, bool renamed)
{
    if (options_.flags & FLAG_STEALTH)
        return;
    // One buffer serves both names of a renamed directory, which works because the first print is
    // done before it is filled again.
    char shown[PATH_BUFSIZE];
    console_.print(mesg30CreatingDirectory, showable(renamed ? narrowed(tree_.getDirName(dir), hasWideName(tree_.dirHdr(dir))) : path, shown));
    if (renamed)
        console_.print(mesg15AsName, showable(path, shown));
    console_.put('\n');
}

// Each component is appended with its slash, so a and b give a/b/ and the root gives an empty
// string. The innermost directory is converted last, so isTruncated then answers for that one.
char *Paths::getPath(int dirIndex)
{
    int depth = collectChain(dirIndex);
    size_t length = 0;
    pathName_[0] = '\0';
    for (int i = 0; i < depth; ++i) {
        int dir = dirChain_[i];
        const char *component = hostComponent(tree_.getDirName(dir), hasWideName(tree_.dirHdr(dir)));
        size_t componentLength = std::strlen(component);
        // The 1 is for the closing slash. On failure pathName_ holds the parents that did fit, and
        // the error shows them.
        if (length + componentLength + 1 > static_cast<size_t>(MAX_PATH))
            error(err12PathStartTooLong, pathName_);
        std::memcpy(pathName_ + length, component, componentLength);
        length += componentLength;
        pathName_[length++] = '/';
        pathName_[length] = '\0';
    }
    return pathName_;
}

// Copies the path out of pathName_, which the next getPath overwrites.
void Paths::useMemberBase(int dirIndex)
{
    const char *path = getPath(dirIndex);
    memberBaseLength_ = static_cast<int>(std::strlen(path));
    std::memcpy(memberBasePath_, path, static_cast<size_t>(memberBaseLength_) + 1);
    memberBase_ = true;
}

char *Paths::buildInternalPath(const FILEHDR *fileHdr)
{
    const char *dir = (options_.flags & FLAG_STORE_DIRS) ? getPath(fileHdr->dirIndex) : "";
    // Converted after the directory, so that isTruncated answers for the member; the directory's
    // text in pathName_ is not touched by this.
    const char *name = hostComponent(fileHdr->memberName, hasWideName(fileHdr));
    size_t length = std::strlen(dir) + std::strlen(name);
    if (length > static_cast<size_t>(MAX_PATH))
        error(err13JoinedPathTooLong, dir, name);
    joinInto(internalPath_, dir, name);
    internalPathLen_ = static_cast<int>(length);
    return internalPath_;
}

char *Paths::buildExternalPath(const FILEHDR *fileHdr)
{
    buildInternalPath(fileHdr);
    if (baseLength() + internalPathLen_ > MAX_PATH)
        error(err13JoinedPathTooLong, basePath(), internalPath_);
    joinInto(externalPath_, basePath(), internalPath_);
    return externalPath_;
}

// Measures without writing internalPath_ or its length, so the last internal path stays valid;
// pathName_ and the answer of isTruncated do change.
bool Paths::pathsFit(const FILEHDR *fileHdr, bool withBase)
{
    const char *dir = (options_.flags & FLAG_STORE_DIRS) ? getPath(fileHdr->dirIndex) : "";
    const size_t length = std::strlen(dir) + std::strlen(hostComponent(fileHdr->memberName, hasWideName(fileHdr)));
    return length + (withBase ? static_cast<size_t>(baseLength()) : 0) <= static_cast<size_t>(MAX_PATH);
}

// Goes through the tree once and makes each selected directory that is not there yet. A directory
// whose stored details are not read has their length passed to skip instead, so that later details
// are read from their own place.
void Paths::makeDirTree()
{
    dirCreated_.clear();
    dirDetails_.clear();
    destination_.close();
    in_.clearSkip();
    bool positioned = false;
    for (int dir = tree_.getFirstDir(); dir != DIR_END; dir = tree_.getNextDir()) {
        if (dir == 0)
            continue;
        setDirTreePath(getPath(dir));
        const uint32_t auxLength = tree_.getDirAuxDatalen(dir);
        if (!tree_.getDirTaggedStatus(dir)) {
            in_.skip(auxLength);
            continue;
        }
        removeClosingSlash(dirTreePath_);
        // A directory is never made or entered through a link below the
        // destination, nor below a file that stands in place of one of its
        // parents; the members in it are skipped. Parents that a directory
        // selected without them (-DC) needs are made plainly. One whose way
        // cannot be looked at cannot be made.
        const Way way = destination_.reach(dirTreePath_, baseLength(), true);
        if (way == Way::unchecked) {
            stopAtHostLimit();
            error(err07CannotCreateDirectory, dirTreePath_);
        }
        // Kind 0 means that nothing stands there yet. A link in the directory's own place is
        // refused with the link warning, another kind of file with the conflict warning.
        const uint16_t kind = way == Way::clear ? hkindAt(destination_.dir(), destination_.name()) : 0;
        if (way != Way::clear || (kind != 0 && kind != MODE_DIRECTORY)) {
            refuseDirectory(dir, way == Way::link || kind == MODE_LINK);
            in_.skip(auxLength);
            continue;
        }
        // A directory that exists already is used as it stands: it is not entered in dirCreated_,
        // so restoreDirTimes leaves its time and details alone.
        if (kind == MODE_DIRECTORY) {
            in_.skip(auxLength);
            continue;
        }
        // Still the answer for this directory, as no component has been converted since getPath.
        const bool renamed = isTruncated();
        announceDirectory(dir, dirTreePath_, renamed);
        if (hmkdirAt(destination_.dir(), destination_.name()) != 0)
            error(err07CannotCreateDirectory, dirTreePath_);
        // The entry is made even when no details are read into it; restoreDirTimes hands it on
        // together with the time from the tree.
        EntryDetails &details = dirDetails_[dir];
        if ((options_.flags & FLAG_ATTRIBUTES) && auxLength != 0) {
            // The input moves to the directory data only when the first details are wanted; later
            // ones go forward from there with skipToData.
            if (!positioned) {
                dirIO_.movetoDirData();
                in_.clearSkip();
                positioned = true;
            } else {
                in_.skipToData();
            }
            kinds_.read(auxLength, details, dirTreePath_);
        } else {
            in_.skip(auxLength);
        }
        // The name on disk differs from the archive's, so the archive's name is attached to the
        // directory. If it cannot be opened, this is left out without a message.
        if (renamed) {
            const int fd = hopenDirectoryAt(destination_.dir(), destination_.name());
            if (fd != -1) {
                addLongNameTo(fd, narrowed(tree_.getDirName(dir), hasWideName(tree_.dirHdr(dir))));
                hrelease(fd);
            }
        }
        dirCreated_.push_back(dir);
        archive_.archiveChanged = true;
    }
    if (positioned)
        in_.seek(0, FILE_BEGIN);
}

// Runs through dirCreated_ backwards and builds each path anew, so the base path must be the one
// makeDirTree used. Both lists are emptied at the end, and a second call does nothing.
void Paths::restoreDirTimes()
{
    for (auto dir = dirCreated_.rbegin(); dir != dirCreated_.rend(); ++dir) {
        setDirTreePath(getPath(*dir));
        removeClosingSlash(dirTreePath_);
        // The way is checked again, as the disk may have changed while members were extracted. A
        // directory no longer reached or opened is passed over silently.
        if (destination_.reach(dirTreePath_, baseLength()) != Way::clear)
            continue;
        const int fd = hopenDirectoryAt(destination_.dir(), destination_.name());
        if (fd == -1)
            continue;
        kinds_.apply(dirDetails_[*dir], MadeTarget{fd, destination_.dir(), destination_.name(), MODE_DIRECTORY, dirTreePath_},
                     tree_.getDirTime(*dir), true);
        hrelease(fd);
    }
    dirCreated_.clear();
    dirDetails_.clear();
}

}  // namespace quirn
