// Transitional: the run's archiver and lister behind the old free functions
// of adding, extracting and listing, until every caller holds the objects.
// They work on the run's options, archive state, streams and console.
#include "arcdir/archivestate.h"
#include "archive/archive.h"
#include "archive/prompt.h"
#include "archive/viewfile.h"
#include "front/cli.h"
#include "io/fastio.h"

namespace quirn {

namespace {

Archiver &runArchiver()
{
    Console &console = theConsole();
    static Archiver archiver(theOptions(), theArchive(), theStreams().in, theStreams().out, theStreams().crc,
                             console);
    return archiver;
}

Lister &runLister()
{
    Console &console = theConsole();
    static Lister lister(theOptions(), theArchive(), theStreams().in, theStreams().out, console, runArchiver());
    return lister;
}

}  // namespace

void addData(const char *path, const FILEINFO *info, int dirIndex, int handle)
{
    static InStream file(theStreams().crc);
    file.setWipe((theOptions().flags & FLAG_CRYPT) != 0);
    file.use(handle);
    runArchiver().addData(path, info, dirIndex, file);
    file.use(-1);
}

void moveData(int32_t length)
{
    runArchiver().moveData(length);
}

int retrieveData(FILEHDR *member)
{
    return runArchiver().retrieveData(member);
}

void decodeInStep(FILEHDR *member)
{
    runArchiver().decodeInStep(member);
}

void setDateFormat()
{
    runLister().setDateFormat();
}

void listFiles()
{
    runLister().listFiles();
}

void showTotals()
{
    runLister().showTotals();
}

}  // namespace quirn
