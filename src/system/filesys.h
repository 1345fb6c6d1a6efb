// Paths and names on the host side: splitting user paths into directory and
// name, checking for directories, and turning archive names into names the
// destination file system accepts. Results are static buffers, valid until
// the next call of the same routine.
#pragma once

namespace quirn {

// Set by dirExists when the name it was given is taken by a file.
extern int dirnameConflict;

// Nonzero when the last truncFileName call changed its input.
extern int fileNameTruncated;

// Rewrites src in place ('\' becomes '/'; on an archive drive that keeps no
// case, letters become upper case), copies its directory part to dst (no
// closing '/' except for a root or drive, "X:", "X:/" or "/") and returns
// the index in src where its last component begins.
int extractPath(char *src, char *dst);

// The index in path where its last component begins, after a drive prefix.
int findFilenameStart(const char *path);

// For a directory path ending in '/': 1 when the directory exists, or when a
// file of that name exists (then dirnameConflict is 1); else 0.
int dirExists(const char *dirPath);

// c, or '_' when c may not stand in a name on the destination file system.
char xlateChar(char c);

// The form of one name component that the destination file system accepts
// (8.3 names, or up to 255 characters); sets fileNameTruncated. An empty
// name gives an empty result and leaves the flag alone.
char *truncFileName(const char *name);

// fileNameTruncated.
int isTruncated();

}  // namespace quirn
