// The command front end: the entry of the run, the command letter, the
// options and the flag words every other module reads.
#pragma once

#include <cstdint>

#include "arcdir/archivestate.h"
#include "io/fastio.h"
#include "system/options.h"

namespace quirn {

// Transitional: the run's options and archive state under their old names,
// until every module holds the objects it needs.
Options &theOptions();
ArchiveState &theArchive();

inline uint16_t &flags = theOptions().flags;
inline uint16_t &dirFlags = theOptions().dirFlags;
inline uint16_t &overwriteFlags = theOptions().overwriteFlags;
inline uint16_t &viewFlags = theOptions().viewFlags;
inline uint16_t &xlateFlags = theOptions().xlateFlags;
inline uint16_t &cryptFlags = theOptions().cryptFlags;
inline uint16_t &multipartFlags = theOptions().multipartFlags;
inline uint16_t &sysSpecFlags = theOptions().sysSpecFlags;
inline uint16_t &commentType = theOptions().commentType;
inline char (&basePath)[PATH_BUFSIZE] = theOptions().basePath;
inline int &basePathLen = theOptions().basePathLen;
inline int &destIsHPFS = theOptions().destIsHPFS;
inline const char *&mainUserID = theOptions().mainUserID;
inline const char *&secUserID = theOptions().secUserID;
inline const char *&signerID = theOptions().signerID;

inline char &choice = theArchive().choice;
inline char (&archiveFileName)[PATH_BUFSIZE] = theArchive().fileName;
inline char (&errorFileName)[PATH_BUFSIZE] = theArchive().errorFile.name;
inline uint8_t &archiveDrive = theArchive().drive;
inline int &isHPFS = theArchive().hpfs;
inline int32_t &oldArcEnd = theArchive().oldArcEnd;
inline bool &addingInPlace = theArchive().addingInPlace;
inline int &archiveChanged = theArchive().archiveChanged;
inline int &overWriteEntry = theArchive().overWriteEntry;
inline int &archiveFD = theArchive().fd;
inline int &errorFD = theArchive().errorFile.fd;
inline int &dirFileFD = theArchive().dirFile.fd;
inline int &secFileFD = theArchive().secFile.fd;
inline char (&dirFileName)[PATH_BUFSIZE] = theArchive().dirFile.name;
inline char (&secFileName)[PATH_BUFSIZE] = theArchive().secFile.name;

extern int firstFile;

// Checks the command argument and sets the command; err24 when it is not
// one of the nine command letters.
void doCommand(Options &options, const char *argument);

// Parses the options from argv[index] on; leaves index at the first
// argument that is not an option.
void doArg(Options &options, char **argv, int argc, int &index);

// Reads the one or two hexadecimal digits of -XX at the cursor and advances
// the cursor past them.
uint8_t getHexByte(const char *&cursor);

}  // namespace quirn
