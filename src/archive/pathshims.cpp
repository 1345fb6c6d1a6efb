// Transitional: the old entries of the host paths and the extended
// attributes (system/filesys.h, system/ea.h), over one instance of each
// object made from the run's options, archive and streams, until every
// caller holds the objects it needs.
#include "archive/ea.h"
#include "archive/paths.h"
#include "front/cli.h"
#include "io/fastio.h"
#include "system/ea.h"
#include "system/filesys.h"

namespace quirn {

namespace {

HostEAs &theHostEAs()
{
    static HostEAs host;
    return host;
}

EaRecords &theEaRecords()
{
    Streams &streams = theStreams();
    static EaRecords records(theHostEAs(), streams.in, streams.out, streams.dir, streams.crc);
    return records;
}

Paths &thePaths()
{
    static Paths paths(theOptions(), theArchive(), theStreams().in, theEaRecords());
    return paths;
}

}  // namespace

int extractPath(char *src, char *dst)
{
    return extractPath(src, dst, theArchive().hpfs != 0);
}

int dirExists(const char *dirPath)
{
    bool conflict;
    return dirExists(dirPath, theArchive().hpfs != 0, conflict);
}

int isTruncated()
{
    return thePaths().isTruncated() ? 1 : 0;
}

char *getPath(int dirIndex)
{
    return thePaths().getPath(dirIndex);
}

char *buildInternalPath(const FILEHDR *fileHdr)
{
    return thePaths().buildInternalPath(fileHdr);
}

char *buildExternalPath(const FILEHDR *fileHdr)
{
    return thePaths().buildExternalPath(fileHdr);
}

void makeDirTree()
{
    thePaths().makeDirTree();
}

void restoreDirTimes()
{
    thePaths().restoreDirTimes();
}

int32_t storeEAinfo(int toData, const char *path, int32_t, int)
{
    return theEaRecords().storeEAinfo(toData != 0, path);
}

void setEAinfo(const char *path, const TAGINFO &tag, int)
{
    theEaRecords().setEAinfo(path, tag);
}

int copyExtraInfo(const char *from, const char *to)
{
    return theHostEAs().copyExtraInfo(from, to);
}

}  // namespace quirn
