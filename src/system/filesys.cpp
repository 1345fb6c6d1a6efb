#include "system/filesys.h"

#include <cstring>

#include "front/cli.h"
#include "system/posix.h"

namespace quirn {

int dirnameConflict = 0;
int fileNameTruncated = 0;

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

}  // namespace quirn
