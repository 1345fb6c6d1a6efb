// Running one command over one open archive: walking the disk for the files
// to add, marking the members and directories the data-file names select,
// and the pass over the members that lists, extracts, tests, shows,
// deletes, freshens or replaces them. Also the run's lists of archives
// already processed and of added files to delete when moving.
#pragma once

#include "select/script.h"

namespace quirn {

// Set by the main program for the delete pass of a moving extraction: that
// pass deletes only the members the extraction pass extracted.
extern bool moveDeletePass;

// Runs choice over the archive whose directory is in memory.
void handleArchive();

// Adds the files matching names under path; the first prefix characters of
// path (base path and drive) are not stored in the archive.
void processDir(const FILENAMEINFO *names, const char *path, int prefix);

// Makes sure the first length characters of stored (a part of full) exist as
// archive directories below directory index.
void addDirPath(char *full, char *stored, int length, int index);

// 1 when the name was recorded before in this run; else records it, 0.
int addArchiveName(const char *name);
void freeArchiveNames();

// Files added while moving, deleted by wipeFilePaths once the archive is
// finished.
void addFilePath(const char *path);
void wipeFilePaths();

}  // namespace quirn
