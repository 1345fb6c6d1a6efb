/*
 * Derives the names of the temporary files beside an archive and puts the archive record back to
 * its starting state, with facts taken from the options until an archive that is read supplies its
 * own.
 */
#include "arcdir/archivestate.h"

#include <cstring>
#include <strings.h>

#include "system/error.h"
#include "system/qrnxtext.h"

namespace quirn {

// The dot of a matched extension is kept: "a/foo.qrn" with "$$1" has length 9 and stem 6, giving
// "a/foo.$$1", while "a/foo" becomes "a/foo.$$1" through an added dot.
void tempFileName(const char *archivePath, const char *mark, char *name)
{
    constexpr char EXTENSION[] = ".qrn";
    constexpr size_t EXTENSION_LENGTH = sizeof EXTENSION - 1;
    const size_t length = strnlen(archivePath, PATH_BUFSIZE);
    const char *slash = std::strrchr(archivePath, '/');
    const size_t nameLength = slash == nullptr ? length : length - static_cast<size_t>(slash + 1 - archivePath);
    // A file called just ".qrn" is all name, so the mark is appended to it.
    const bool extension = nameLength > EXTENSION_LENGTH &&
                           strcasecmp(archivePath + length - EXTENSION_LENGTH, EXTENSION) == 0;
    const size_t stem = extension ? length - (EXTENSION_LENGTH - 1) : length;
    const size_t markLength = std::strlen(mark);
    // Equality fails too, as the terminating null needs a byte.
    if (stem + (extension ? 0 : 1) + markLength >= static_cast<size_t>(PATH_BUFSIZE))
        error(err11PathTooLong, archivePath);
    std::memcpy(name, archivePath, stem);
    if (!extension)
        name[stem] = '.';
    std::memcpy(name + stem + (extension ? 0 : 1), mark, markLength + 1);
}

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
    // Handles are forgotten here, not closed, so they must be closed beforehand.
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
