// The data-file list: every name given on the command line or in a script
// file, split into its directory part and its file-name part, both compiled
// as wildcard patterns and grouped by directory; and the script-file reader.
#pragma once

namespace quirn {

// One file-name part of a directory.
struct FILENAMEINFO {
    FILENAMEINFO *next;
    char *fileName;    // compiled pattern, a heap copy of its compiled length
    int hasWildcards;  // the name part as written holds wildcards
};

// One directory part with its file-name parts, in the order they were added.
struct FILEPATHINFO {
    FILEPATHINFO *next;
    char drive[3];           // "X:" in upper case, "" when the name gave none
    char *filePath;          // compiled pattern, a heap copy of its compiled length
    FILENAMEINFO *fileNames;
    int hasWildcards;        // the directory part as written holds wildcards
};

// The list, in ascending byte order of the compiled directory parts; each
// directory part occurs once and each name part once within it.
extern FILEPATHINFO *filePathListStart;

// Adds one name; the name is rewritten in place by the path splitting
// (backslashes become '/', and letters upper case on an archive drive that
// keeps no case). Ends the run with err11 for a name of 260 or more
// characters, err43 for wildcards in the directory part when adding, err16
// when it names a drive or root that conflicts with the base path, err01
// when memory runs out.
void addFilespec(char *name);

// Reads the script file at path and adds every name it holds. A file that
// cannot be opened is skipped with a warning; bad lines are reported, and
// then the run ends with err18 once the file, or its first ten bad lines,
// has been read.
void processListFile(const char *path);

// Releases the whole list.
void freeFilespecs();

}  // namespace quirn
