#include "arcdir/archivestate.h"

namespace quirn {

ArchiveFacts ArchiveFacts::of(const Options &options)
{
    ArchiveFacts facts;
    facts.unitCompressed = (options.flags & FLAG_UNIT_COMPRESS) != 0;
    facts.encryptedWhole = (options.cryptFlags & (CRYPT_PUBKEY_ALL | CRYPT_PASSWORD_ALL)) != 0;
    facts.multipart = (options.flags & FLAG_MULTIPART) != 0;
    return facts;
}

void ArchiveState::resetForArchive(const Options &options)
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
    facts = ArchiveFacts::of(options);
    oldArcEnd = 0;
    addingInPlace = false;
    archiveChanged = false;
    overWriteEntry = false;
}

}  // namespace quirn
