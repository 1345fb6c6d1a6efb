// The data-file list: every name given on the command line or in a script
// file, split into its directory part and its file-name part, both compiled
// as wildcard patterns and grouped by directory; and the script-file reader.
#pragma once

#include "arcdir/archivestate.h"
#include "io/console.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/options.h"

namespace quirn {

// One file-name part of a directory (was FILENAMEINFO).
struct DataFileName {
    DataFileName *next;
    char *fileName;    // compiled pattern, a heap copy of its compiled length
    bool hasWildcards;  // the name part as written holds wildcards
    char *typed;       // the whole name as it was given, for messages
    int number;        // 0, 1, ... in the order the names were first given
    bool exact;        // fileName is a name as it is, matched byte for byte
    bool directory;    // stands for the files of a directory named, which may have none
};

// Whether the name entry takes name.
bool nameMatches(const DataFileName &entry, const char *name);

// One directory part with its file-name parts, in the order they were added
// (was FILEPATHINFO).
struct DataFilePath {
    DataFilePath *next;
    char drive[3];           // "X:" in upper case, "" when the name gave none
    char *filePath;          // compiled pattern, a heap copy of its compiled length
    DataFileName *fileNames;
    bool hasWildcards;       // the directory part as written holds wildcards
};

class DataFileList {
public:
    // The command, the base path and the stealth option come from options,
    // whether the archive's drive keeps the case of names from archive;
    // console gives the screen width for reports.
    DataFileList(const Options &options, ArchiveState &archive, Console &console);
    ~DataFileList();
    DataFileList(const DataFileList &) = delete;
    DataFileList &operator=(const DataFileList &) = delete;

    // The list, in ascending byte order of the compiled directory parts;
    // each directory part occurs once and each name part once within it
    // (was filePathListStart).
    const DataFilePath *first() const { return first_; }

    // How many names the list holds: their numbers run from 0 below it.
    int nameCount() const { return nameCount_; }

    // Adds one name; the name is rewritten in place by the path splitting
    // (backslashes become '/', and letters upper case on an archive drive
    // that keeps no case; a leading "./" is dropped). Ends the run with err11PathTooLong
    // for a name longer than a path (MAX_PATH), err43WildcardInExternalPath for wildcards in the directory part when adding,
    // err16CannotOverrideBasePath when it names a drive or root that conflicts with the base path,
    // err01OutOfMemory when memory runs out (was addFilespec).
    void add(char *name);

    // Reads the script file at path and adds every name it holds. A file
    // that cannot be opened is skipped with a warning; bad lines are
    // reported, and then the run ends with err18ScriptFileErrors once the file, or its first
    // ten bad lines, has been read (was processListFile). A fatal error
    // leaves the script open until the next one is read or the list goes.
    void readScript(const char *path);

    // Releases the whole list (was freeFilespecs).
    void clear();

private:
    // The most characters of a script line kept; a longer line is too long.
    static constexpr int MAX_LINE = MAX_PATH;

    enum class LineMark { none, badChar, tooLong };

    // What reading one script line found; the text is in line_.
    struct ScriptLine {
        LineMark mark;     // the mark set last
        int badPosition;   // where the first bad character stands
        bool endedWithCR;
        bool endOfFile;    // the end of the file or a Ctrl-Z ended the line
        bool rawKept;      // raw_ holds the whole line
    };

    enum class OnDisk { no, file, directory };
    OnDisk onDisk(const char *name) const;
    void checkBasePath(const char *drive, const char *dirPart) const;
    ScriptLine readLine(bool afterCR);
    void reportTooLong(int lineNumber);
    bool takeLine(const ScriptLine &line, int lineNumber, bool &reportedBefore);

    const Options &options_;
    ArchiveState &archive_;
    Console &console_;
    DataFilePath *first_ = nullptr;
    int nameCount_ = 0;
    // The script file being read, through a stream of its own.
    Crc16 scriptCrc_;
    InStream script_{scriptCrc_};
    char line_[MAX_LINE + 1] = {};
    char raw_[MAX_LINE + 1] = {};
    int lineLength_ = 0;
};

}  // namespace quirn
