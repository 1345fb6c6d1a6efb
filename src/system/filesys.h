// Paths and names on the host side: splitting user paths into directory and
// name, checking for directories, and turning archive names into names the
// destination file system accepts. Results are static buffers, valid until
// the next call of the same routine.
#pragma once

namespace quirn {

struct FILEHDR;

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

// Archive paths on the host. Every component goes through truncFileName; a
// component that would come out empty becomes "_", so an archive's names
// never climb out of the destination or name it absolutely.
// The relative host path of an archive directory, each component followed
// by '/'; err12 when it grows beyond a path.
extern char pathName[];
char *getPath(int dirIndex);
// The member's relative host path: its directory's path with directories
// stored, then its name; err13 when too long.
extern char internalPath[];
extern int internalPathLen;
char *buildInternalPath(const FILEHDR *fileHdr);
// The base path followed by the internal path; err13 when too long.
extern char externalPath[];
char *buildExternalPath(const FILEHDR *fileHdr);

// Creates the selected archive directories under the base path, with their
// stored attributes and times.
void makeDirTree();
// Gives the directories makeDirTree created their stored times again: on
// this host, extracting members into a directory changes its time.
void restoreDirTimes();

}  // namespace quirn
