// The run of the program: start-up, the search for the archives that match
// the archive argument, the data-file names and script files, the loop over
// the matching archives, and the end of the run. The run works with the
// objects of the run it is given; a fatal condition anywhere ends up in
// their recovery.
#pragma once

#include <cstdint>

#include "front/runobjects.h"
#include "select/wildcard.h"
#include "system/posix.h"

namespace quirn {

class Run {
public:
    explicit Run(RunObjects &objects) : objects_(objects) {}
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    // The whole run; returns its exit level.
    int execute(int argc, char **argv);

private:
    // The run's own state, beside the options and the open archive.
    struct RunState {
        char command = 0;           // as given; the pass letter changes with a second pass
        bool createArchive = false;  // the archive is to be created, not opened
        bool nothingOpened = true;   // no archive opened yet
        bool workDone = false;       // some archive was changed or a member worked on
        bool stoppedAfterChange = false;  // interrupted once a change was on the disk
        int namePos = 0;             // start of the archive's file-name part
        int extPos = 0;              // where the typed base name ends
        bool typedExtension = false;  // the name typed ends in the archive extension
        bool exactName = false;      // the archive is the file named exactly as typed
        int outputFd = -1;           // A to "-": standard output until the archive takes it
        char searchDir[PATH_BUFSIZE] = {};
        char archivePattern[WILD_BUFSIZE] = {};
        FILEINFO archiveInfo{};
    };

    void start(int argc, char **argv);
    void showTitle();
    // Shows the help text and ends the run with exit level 0.
    [[noreturn]] void showHelp();
    void takeArchiveName(const char *argument);
    void takeScriptFiles(char *argument);
    void takeDataFiles(char **argv, int argc, int index);
    void requireCreatableName();
    void findArchives();
    bool anyArchiveMatches();
    bool findExactName();
    bool chooseArchive();
    void askPasswords();
    void wipeBuffers();
    int lockArchive(int access, bool alone);
    void startCreated(int fd);
    void startOnStandardOutput();
    int openToRead(bool changes);
    void startInPlace(int fd);
    void openForAdding();
    void openArchive();
    void deleteExtracted();
    void closeArchive();
    void endChange();
    void stopAfterChange();
    void processArchive();
    void runArchives();
    void endRun();

    RunObjects &objects_;
    // The command line is read into objects_.options once, in start().
    const Options &options_ = objects_.options;
    ArchiveState &archive_ = objects_.archive;
    RunState state_;
};

// The whole run; returns its exit level.
int quirnMain(int argc, char **argv);

}  // namespace quirn
