#include "arcdir/archivestate.h"

namespace quirn {

void ArchiveState::resetForArchive()
{
    fd = -1;
    errorFile.fd = -1;
    dirFile.fd = -1;
    secFile.fd = -1;
    journal.fd = -1;
    journal.name[0] = '\0';
    asideName[0] = '\0';
    extractDir = -1;
    newCopyAside = false;
    replacedFd = -1;
    committed = false;
    volumesWritten = 0;
    unitCompressed = false;
    oldArcEnd = 0;
    addingInPlace = false;
    archiveChanged = 0;
    overWriteEntry = 0;
}

}  // namespace quirn
