// Paths and names on the host side: splitting user paths into directory and
// name, checking for directories, and turning archive names into names the
// destination file system accepts. The facts about the file systems come in
// as parameters: whether the archive's drive keeps case, and whether the
// destination keeps long names.
#pragma once

#include "system/options.h"

namespace quirn {

// Longest name component on a destination that keeps long names.
constexpr int MAX_NAME_LENGTH = 255;

// Rewrites src in place ('\' becomes '/'; when the archive's drive keeps no
// case, letters become upper case), copies its directory part to dst (no
// closing '/' except for a root or drive, "X:", "X:/" or "/") and returns
// the index in src where its last component begins.
int extractPath(char *src, char *dst, bool keepsCase);

// The index in path where its last component begins, after a drive prefix.
int findFilenameStart(const char *path);

// For a directory path ending in '/': true when the directory exists, or
// when a file of that name exists (then conflict is true, else false). The
// path is split as by extractPath.
bool dirExists(const char *dirPath, bool keepsCase, bool &conflict);

// c, or '_' when c may not stand in a name on the destination file system.
// longNames: the destination keeps long names and case (every Linux file
// system but msdos), where only controls (below 0x20, 0x7F), '/' and '\'
// are refused and every other byte is kept; else the FAT rules: also bytes
// from 0x80 and the characters " \"*+,/:;<=>?[\]|".
char xlateChar(char c, bool longNames);

// The host form of name components, and whether the last one made differs
// from its name. The form stays valid until the next call.
class HostName {
public:
    // The form of one name component that the destination accepts (8.3
    // names, or up to 255 characters). An empty name gives an empty result
    // and leaves the flag alone.
    char *truncFileName(const char *name, bool longNames);

    // The same, never empty: a name whose form would be empty becomes "_".
    char *component(const char *name, bool longNames);

    // (was fileNameTruncated)
    bool isTruncated() const { return truncated_; }

private:
    char form_[MAX_NAME_LENGTH + 1] = {};
    bool truncated_ = false;
};

}  // namespace quirn
