// Transitional: the run's data-file list and command pass under their old
// names, until every caller holds the objects.
#include "arcdir/arcdirio.h"
#include "archive/prompt.h"
#include "front/cli.h"
#include "select/frontend.h"
#include "select/script.h"

namespace quirn {

// theConsole() takes the screen width anew on every call, for the reports
// of a script that follows.
DataFileList &theDataFiles()
{
    Console &console = theConsole();
    static DataFileList dataFiles(theOptions(), theArchive(), console);
    return dataFiles;
}

void addFilespec(char *name)
{
    theDataFiles().add(name);
}

void processListFile(const char *path)
{
    theDataFiles().readScript(path);
}

void freeFilespecs()
{
    theDataFiles().clear();
}

ArchiveRun &theArchiveRun()
{
    Streams &streams = theStreams();
    static ArchiveRun run(theOptions(), theArchive(), streams.in, streams.out, streams.dir, theConsole(),
                          theDataFiles());
    return run;
}

// The directory reader does not yet record in the archive state whether the
// archive is one compression unit; until it does, a pass over the members
// takes that from the archive information the reader read.
void handleArchive()
{
    ArchiveState &archive = theArchive();
    if (!commandInfo(archive.choice).addsFiles)
        archive.unitCompressed = (archiveInfo.archiveFlags & ARCH_UNIT_COMPRESSED) != 0;
    theArchiveRun().handleArchive();
}

int addArchiveName(const char *name)
{
    return theArchiveRun().addArchiveName(name);
}

void freeArchiveNames()
{
    theArchiveRun().freeArchiveNames();
}

void wipeFilePaths()
{
    theArchiveRun().wipeFilePaths();
}

}  // namespace quirn
