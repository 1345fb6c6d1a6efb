#include "system/filesys.h"

#include <cstring>

#include "system/posix.h"

namespace quirn {

namespace {

constexpr int FAT_BASE = 8;
constexpr int FAT_EXT = 3;

// Characters no name on a FAT file system may hold.
const char FAT_FORBIDDEN[] = " \"*+,/:;<=>?[\\]|";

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

// Up to 255 characters into form; a longer name keeps its extension, cut to
// three characters, behind a shortened base.
int nameForHPFS(const char *name, int length, int dot, bool endsInDot, char *form)
{
    int baseLimit = MAX_NAME_LENGTH;
    if (dot == 0 || endsInDot) {
        dot = length;
    } else {
        const int extension = length - dot;  // the dot included
        baseLimit -= extension < 4 ? extension : 4;
    }
    int out = 0;
    for (; out < baseLimit && out < dot && out < length; ++out)
        form[out] = xlateChar(name[out], true);
    if (dot == length)
        return out;
    form[out++] = '.';
    int extensionLength = length - dot - 1;
    if (length > MAX_NAME_LENGTH && extensionLength > FAT_EXT)
        extensionLength = FAT_EXT;
    for (int i = 0; i < extensionLength; ++i)
        form[out++] = xlateChar(name[dot + 1 + i], true);
    return out;
}

// An 8.3 name into form: the first eight characters of the base and the
// last three of the extension; a name without extension gives its next
// characters.
int nameForFAT(const char *name, int length, int dot, bool endsInDot, char *form)
{
    if (dot == 0 || endsInDot)
        dot = length;
    int out = 0;
    for (; out < FAT_BASE && out < dot; ++out)
        form[out] = name[out] == '.' ? '_' : xlateChar(name[out], false);
    if (out == length || endsInDot)
        return out;
    int extensionStart = dot < length ? dot + 1 : out;
    if (extensionStart < length - FAT_EXT)
        extensionStart = length - FAT_EXT;
    form[out++] = '.';
    for (int i = extensionStart; i < length; ++i)
        form[out++] = xlateChar(name[i], false);
    return out;
}

// "." and ".." would name the directory itself or its parent.
bool isDotName(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

int extractPath(char *src, char *dst, bool keepsCase)
{
    const bool drive = hasDrivePrefix(src);
    int lastSeparator = drive ? 1 : -1;
    for (int i = 0; src[i] != '\0'; ++i) {
        char c = src[i];
        if (!keepsCase && c >= 'a' && c <= 'z')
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

bool dirExists(const char *dirPath, bool keepsCase, bool &conflict)
{
    conflict = false;
    if (std::strlen(dirPath) > static_cast<size_t>(MAX_PATH))
        return false;
    char path[PATH_BUFSIZE];
    char dir[PATH_BUFSIZE + 3];
    std::strcpy(path, dirPath);
    extractPath(path, dir, keepsCase);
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
        return false;
    if (!root && !(info.fAttr & FILE_DIRECTORY))
        conflict = true;
    return true;
}

char xlateChar(char c, bool longNames)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\')
        return '_';
    if (longNames)
        return c;
    return byte > 0x7F || std::strchr(FAT_FORBIDDEN, c) != nullptr ? '_' : c;
}

char *HostName::truncFileName(const char *name, bool longNames)
{
    const int length = static_cast<int>(std::strlen(name));
    if (length == 0) {
        form_[0] = '\0';
        return form_;
    }
    const int dot = lastDot(name, length);
    const bool endsInDot = name[length - 1] == '.';
    int out = 0;
    if (isDotName(name)) {
        for (; out < length; ++out)
            form_[out] = '_';
    } else if (longNames) {
        out = nameForHPFS(name, length, dot, endsInDot, form_);
    } else {
        out = nameForFAT(name, length, dot, endsInDot, form_);
    }
    form_[out] = '\0';
    truncated_ = std::strcmp(form_, name) != 0;
    return form_;
}

char *HostName::component(const char *name, bool longNames)
{
    char *form = truncFileName(name, longNames);
    if (form[0] == '\0') {
        form[0] = '_';
        form[1] = '\0';
        truncated_ = true;
    }
    return form;
}

}  // namespace quirn
