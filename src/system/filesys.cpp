#include "system/filesys.h"

#include <cstdio>
#include <cstring>

#include "arcdir/arcdir.h"
#include "archive/prompt.h"
#include "archive/tags.h"
#include "front/cli.h"
#include "system/error.h"
#include "io/fastio.h"
#include "system/ea.h"
#include "system/posix.h"

namespace quirn {

int dirnameConflict = 0;
int fileNameTruncated = 0;
char pathName[PATH_BUFSIZE];
char internalPath[PATH_BUFSIZE];
int internalPathLen = 0;
char externalPath[PATH_BUFSIZE];

namespace {

constexpr int MAX_NAME = 255;
constexpr int FAT_BASE = 8;
constexpr int FAT_EXT = 3;

// Characters no host name may hold; a destination that is not FAT allows the
// first of them, the space.
const char FORBIDDEN[] = " \"*+,/:;<=>?[\\]|";

char truncName[MAX_NAME + 1];

bool hasDrivePrefix(const char *path)
{
    return path[0] != '\0' && path[1] == ':';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The index of the last '.' at index 1 or later, 0 when there is none.
int lastDot(const char *name, int length)
{
    for (int i = length - 1; i >= 1; --i)
        if (name[i] == '.')
            return i;
    return 0;
}

// Up to 255 characters; a longer name keeps its extension, cut to three
// characters, behind a shortened base.
int nameForHPFS(const char *name, int length, int dot, bool endsInDot)
{
    int baseLimit = MAX_NAME;
    if (dot == 0 || endsInDot) {
        dot = length;
    } else {
        const int extension = length - dot;  // the dot included
        baseLimit -= extension < 4 ? extension : 4;
    }
    int out = 0;
    for (; out < baseLimit && out < dot && out < length; ++out)
        truncName[out] = xlateChar(name[out]);
    if (dot == length)
        return out;
    truncName[out++] = '.';
    int extensionLength = length - dot - 1;
    if (length > MAX_NAME && extensionLength > FAT_EXT)
        extensionLength = FAT_EXT;
    for (int i = 0; i < extensionLength; ++i)
        truncName[out++] = xlateChar(name[dot + 1 + i]);
    return out;
}

// An 8.3 name: the first eight characters of the base and the last three of
// the extension; a name without extension gives its next characters.
int nameForFAT(const char *name, int length, int dot, bool endsInDot)
{
    if (dot == 0 || endsInDot)
        dot = length;
    int out = 0;
    for (; out < FAT_BASE && out < dot; ++out)
        truncName[out] = name[out] == '.' ? '_' : xlateChar(name[out]);
    if (out == length || endsInDot)
        return out;
    int extensionStart = dot < length ? dot + 1 : out;
    if (extensionStart < length - FAT_EXT)
        extensionStart = length - FAT_EXT;
    truncName[out++] = '.';
    for (int i = extensionStart; i < length; ++i)
        truncName[out++] = xlateChar(name[i]);
    return out;
}

// "." and ".." would name the directory itself or its parent.
bool isDotName(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

int extractPath(char *src, char *dst)
{
    const bool drive = hasDrivePrefix(src);
    int lastSeparator = drive ? 1 : -1;
    for (int i = 0; src[i] != '\0'; ++i) {
        char c = src[i];
        if (!isHPFS && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c == '\\')
            c = '/';
        src[i] = c;
        if (c == '/')
            lastSeparator = i;
    }
    int dirLength = 0;
    if (drive && (lastSeparator == 1 || lastSeparator == 2))
        dirLength = lastSeparator + 1;
    else if (lastSeparator >= 1)
        dirLength = lastSeparator;
    else if (lastSeparator == 0)
        dirLength = 1;
    std::memcpy(dst, src, static_cast<size_t>(dirLength));
    dst[dirLength] = '\0';
    return lastSeparator + 1;
}

int findFilenameStart(const char *path)
{
    const int prefix = (isLetter(path[0]) && path[1] == ':') ? 2 : 0;
    int start = prefix;
    for (int i = prefix; path[i] != '\0'; ++i)
        if (path[i] == '/')
            start = i + 1;
    return start;
}

int dirExists(const char *dirPath)
{
    dirnameConflict = 0;
    if (std::strlen(dirPath) > static_cast<size_t>(MAX_PATH))
        return 0;
    char path[PATH_BUFSIZE];
    char dir[PATH_BUFSIZE + 3];
    std::strcpy(path, dirPath);
    extractPath(path, dir);
    const size_t length = std::strlen(dir);
    // A drive or root is searched for what it holds; whatever is found there
    // shows that it exists.
    const bool root = length > 0 && (dir[length - 1] == ':' || dir[length - 1] == '/');
    if (root)
        std::strcat(dir, "*.*");
    FILEINFO info;
    const int found = findFirst(dir, FILE_DIRECTORY | FILE_SYSTEM | FILE_HIDDEN, &info);
    findEnd(&info);
    if (!found)
        return 0;
    if (!root && !(info.fAttr & FILE_DIRECTORY))
        dirnameConflict = 1;
    return 1;
}

char xlateChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F)
        return '_';
    const char *forbidden = destIsHPFS ? FORBIDDEN + 1 : FORBIDDEN;
    return std::strchr(forbidden, c) != nullptr ? '_' : c;
}

char *truncFileName(const char *name)
{
    const int length = static_cast<int>(std::strlen(name));
    if (length == 0) {
        truncName[0] = '\0';
        return truncName;
    }
    const int dot = lastDot(name, length);
    const bool endsInDot = name[length - 1] == '.';
    int out = 0;
    if (isDotName(name)) {
        for (; out < length; ++out)
            truncName[out] = '_';
    } else if (destIsHPFS) {
        out = nameForHPFS(name, length, dot, endsInDot);
    } else {
        out = nameForFAT(name, length, dot, endsInDot);
    }
    truncName[out] = '\0';
    fileNameTruncated = std::strcmp(truncName, name) != 0;
    return truncName;
}

int isTruncated()
{
    return fileNameTruncated;
}

namespace {

// A name in 16-bit units, as bytes: units beyond ASCII cannot be named on
// the host and become '_'.
char narrowName[MAX_NAME + 1];

const char *narrowed(const char *name, bool wide)
{
    if (!wide)
        return name;
    const auto *units = reinterpret_cast<const uint16_t *>(name);
    int length = 0;
    for (; units[length] != 0 && length < MAX_NAME; ++length)
        narrowName[length] = units[length] < 0x80 ? static_cast<char>(units[length]) : '_';
    narrowName[length] = '\0';
    return narrowName;
}

// The host form of one archive name component; never empty.
const char *hostComponent(const char *name, bool wide)
{
    char *form = truncFileName(narrowed(name, wide));
    if (form[0] == '\0') {
        form[0] = '_';
        form[1] = '\0';
        fileNameTruncated = 1;
    }
    return form;
}

// a followed by b into buffer; the caller has checked that they fit a path.
void joinInto(char *buffer, const char *a, const char *b)
{
    size_t aLength = std::strlen(a);
    size_t bLength = std::strlen(b);
    std::memcpy(buffer, a, aLength);
    std::memcpy(buffer + aLength, b, bLength + 1);
}

// The chain of a directory's ancestors, outermost first, root excluded.
int dirChain[MAX_DIRS];

int collectChain(int dirIndex)
{
    int depth = 0;
    for (int dir = dirIndex; dir != 0 && depth < MAX_DIRS; dir = getParent(dir))
        dirChain[depth++] = dir;
    for (int i = 0; i < depth / 2; ++i) {
        int outer = dirChain[depth - 1 - i];
        dirChain[depth - 1 - i] = dirChain[i];
        dirChain[i] = outer;
    }
    return depth;
}

// The directories the last makeDirTree created.
bool dirCreated[MAX_DIRS];

// The path of a directory on disk: the base path, then its path, without
// the closing '/'; err14 when too long.
char dirTreePath[PATH_BUFSIZE];

void setDirTreePath(const char *path)
{
    size_t length = std::strlen(path);
    if (static_cast<size_t>(basePathLen) + length > static_cast<size_t>(MAX_PATH))
        error(err14, basePath, path);
    joinInto(dirTreePath, basePath, path);
}

void removeClosingSlash(char *path)
{
    size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '/')
        path[length - 1] = '\0';
}

// Applies a directory's stored attributes, times and extended attributes to
// the directory just made; the input stands at its attribute data.
void restoreDirAttributes(const char *path, uint32_t length)
{
    auto remaining = static_cast<int32_t>(length);
    TAGINFO tag;
    while (int tagClass = readTag(remaining, tag)) {
        if (tagClass == 1) {
            hchmod(path, readAttributeData(tag.tagID) & 0xFF);
        } else if (tagClass == 3 && tag.tagID == TAG_ACCESS_TIME && tag.tagLength == 4) {
            setAccessTime(path, static_cast<int32_t>(fgetLong()));
        } else if (tagClass == 3 && tag.tagID == TAG_CREATION_TIME && tag.tagLength == 4) {
            setCreationTime(path, static_cast<int32_t>(fgetLong()));
        } else if (tag.tagID == TAG_ICON || tag.tagID == TAG_LONGNAME || tag.tagID == TAG_OS2_EA) {
            setEAinfo(path, tag, archiveFD);
        } else {
            skipSeek(static_cast<int32_t>(tag.tagLength));
        }
    }
}

// A directory selected without the ones above it (-DC) still needs them
// on disk: the missing ones are made plainly.
void makeMissingParents()
{
    for (int end = basePathLen; dirTreePath[end] != '\0'; end++) {
        if (dirTreePath[end] != '/' || end == 0)
            continue;
        dirTreePath[end] = '\0';
        char probe[PATH_BUFSIZE + 1];
        joinInto(probe, dirTreePath, "/");
        if (!dirExists(probe) && hmkdir(dirTreePath, 0) != 0)
            error(err07, dirTreePath);
        dirTreePath[end] = '/';
    }
}

void announceDirectory(int dir, const char *path, bool renamed)
{
    if (flags & FLAG_STEALTH)
        return;
    char shown[PATH_BUFSIZE];
    std::printf(mesg30, showable(renamed ? narrowed(getDirName(dir), hasWideName(dirHdrList[dir])) : path, shown));
    if (renamed)
        std::printf(mesg15, showable(path, shown));
    std::putchar('\n');
}

}  // namespace

char *getPath(int dirIndex)
{
    int depth = collectChain(dirIndex);
    size_t length = 0;
    pathName[0] = '\0';
    for (int i = 0; i < depth; ++i) {
        int dir = dirChain[i];
        const char *component = hostComponent(getDirName(dir), hasWideName(dirHdrList[dir]));
        size_t componentLength = std::strlen(component);
        if (length + componentLength + 1 > static_cast<size_t>(MAX_PATH))
            error(err12, pathName);
        std::memcpy(pathName + length, component, componentLength);
        length += componentLength;
        pathName[length++] = '/';
        pathName[length] = '\0';
    }
    return pathName;
}

char *buildInternalPath(const FILEHDR *fileHdr)
{
    const char *dir = (flags & FLAG_STORE_DIRS) ? getPath(fileHdr->dirIndex) : "";
    const char *name = hostComponent(fileHdr->memberName, hasWideName(fileHdr));
    size_t length = std::strlen(dir) + std::strlen(name);
    if (length > static_cast<size_t>(MAX_PATH))
        error(err13, dir, name);
    joinInto(internalPath, dir, name);
    internalPathLen = static_cast<int>(length);
    return internalPath;
}

char *buildExternalPath(const FILEHDR *fileHdr)
{
    buildInternalPath(fileHdr);
    if (basePathLen + internalPathLen > MAX_PATH)
        error(err13, basePath, internalPath);
    joinInto(externalPath, basePath, internalPath);
    return externalPath;
}

void makeDirTree()
{
    std::memset(dirCreated, 0, sizeof dirCreated);
    skipDist = 0;
    bool positioned = false;
    for (int dir = getFirstDir(); dir != DIR_END; dir = getNextDir()) {
        if (dir == 0)
            continue;
        setDirTreePath(getPath(dir));
        bool checked = getDirTaggedStatus(dir) != 0;
        if (!checked || dirExists(dirTreePath)) {
            if (checked && dirnameConflict) {
                char shown[PATH_BUFSIZE];
                char *path = pathName;
                removeClosingSlash(path);
                std::printf(warn09, showable(path, shown));
                selectDirNo(dir, 0);
            }
            skipDist += getDirAuxDatalen(dir);
            continue;
        }
        removeClosingSlash(dirTreePath);
        bool renamed = isTruncated() != 0;
        makeMissingParents();
        announceDirectory(dir, dirTreePath, renamed);
        if (hmkdir(dirTreePath, 0) != 0)
            error(err07, dirTreePath);
        uint32_t auxLength = getDirAuxDatalen(dir);
        if ((flags & FLAG_ATTRIBUTES) && auxLength != 0) {
            if (!positioned) {
                movetoDirData();
                skipDist = 0;
                positioned = true;
            } else {
                skipToData();
            }
            restoreDirAttributes(dirTreePath, auxLength);
        } else {
            skipDist += auxLength;
        }
        if (renamed)
            addLongName(dirTreePath, narrowed(getDirName(dir), hasWideName(dirHdrList[dir])));
        if (!(flags & FLAG_TOUCH))
            setFileTime(dirTreePath, static_cast<int32_t>(getDirTime(dir)));
        dirCreated[dir] = true;
        archiveChanged = 1;
    }
    if (positioned)
        vlseek(0, FILE_BEGIN);
}

void restoreDirTimes()
{
    if (flags & FLAG_TOUCH)
        return;
    for (int dir = getFirstDir(); dir != DIR_END; dir = getNextDir()) {
        if (dir == 0 || !dirCreated[dir])
            continue;
        setDirTreePath(getPath(dir));
        removeClosingSlash(dirTreePath);
        setFileTime(dirTreePath, static_cast<int32_t>(getDirTime(dir)));
    }
}

}  // namespace quirn
