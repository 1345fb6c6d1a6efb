#include "front/recovery.h"

#include <cstdio>

#include "arcdir/disks.h"
#include "arcdir/journal.h"
#include "system/entry.h"
#include "system/posix.h"

namespace quirn {

namespace {

void closeAndDelete(TempFile &file, int dir = -1)
{
    if (file.fd == -1)
        return;
    hclose(file.fd);
    file.fd = -1;
    if (file.name[0] == '\0')
        return;
    if (dir != -1)
        hunlinkAt(dir, file.name);
    else
        hunlink(file.name);
}

}  // namespace

void Recovery::closeFiles()
{
    if (archive_.fd != -1) {
        hclose(archive_.fd);
        archive_.fd = -1;
    }
    if (archive_.replacedFd != -1) {
        hrelease(archive_.replacedFd);
        archive_.replacedFd = -1;
    }
    // The file being extracted is named relative to its directory's
    // handle.
    closeAndDelete(archive_.errorFile, archive_.extractDir);
    // A multipart archive cut short is no archive: its finished volumes go
    // with the part being written.
    for (int part = 0; part < archive_.volumesWritten; part++)
        hunlink(volumeName(archive_.fileName, part).c_str());
    archive_.volumesWritten = 0;
    if (archive_.asideName[0] != '\0') {
        if (archive_.extractDir != -1)
            hunlinkAt(archive_.extractDir, archive_.asideName);
        else
            hunlink(archive_.asideName);
        archive_.asideName[0] = '\0';
    }
    archive_.extractDir = -1;
    destination_.close();
    closeDirDataFile();
    closeAndDelete(archive_.secFile);
}

// The directory-data stream writes into the directory-data file.
void Recovery::closeDirDataFile()
{
    // The stream lets go of the descriptor first, so it is not left attached to a closed file.
    dirData_.use(-1);
    closeAndDelete(archive_.dirFile);
}

void Recovery::undo(const ProgramExit &exit)
{
    security_.endCrypt();
    if (exit.keepErrorFile && archive_.errorFile.fd != -1) {
        hclose(archive_.errorFile.fd);
        archive_.errorFile.fd = -1;
    }
    if (archive_.oldArcEnd != 0 || archive_.addingInPlace) {
        if (archive_.archiveChanged)
            dirIO_.restoreArchiveDirectory();
        archive_.errorFile.fd = -1;
    }
    // The archive is back as it was: its journal is not needed. It goes
    // while the archive is still open, and so locked: a journal beside an
    // archive that no run holds is always one of a run that was cut short.
    dropJournal(archive_);
    closeFiles();
}

int Recovery::recover(const ProgramExit &exit)
{
    console_.showEnd(exit);
    if (!exit.recover) {
        destination_.close();
        return exit.level;
    }
    holdBreaks();
    clearBreak();
    int level = exit.level;
    try {
        undo(exit);
    } catch (const ProgramExit &second) {
        console_.showEnd(second);
        console_.warn("%s\n", mesg29Panic);
        level = 1;
    }
    console_.flush();
    releaseBreaks();
    clearBreak();
    return level;
}

}  // namespace quirn
