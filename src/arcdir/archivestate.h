// The archive being worked on: its name and handle, the temporary files
// beside it, what the archive says about itself, and what the current pass
// has done to it. The error routine's recovery works from this record.
#pragma once

#include <cstdint>

#include "system/options.h"

namespace quirn {

// How long a run waits for the lock that another run holds on the archive
// before it ends with "in use by another run".
constexpr int ARCHIVE_LOCK_WAIT_MS = 5000;

// What the run knows of the archive open, from the options for one it
// makes and from the archive itself for one it reads: made afresh for
// every archive of the run.
struct ArchiveFacts {
    // The archive is one compression unit (read from it, or -U for a new
    // one).
    bool unitCompressed = false;
    // Its data and directory are enciphered as a whole (read from its
    // trailer, or -C, -CA, -CS, -CPA for a new one).
    bool encryptedWhole = false;
    // It is a multipart archive: read as one, or written as one (-M,
    // -Zvolume) until it fitted on its first disk after all.
    bool multipart = false;

    // The facts of an archive the options make.
    static ArchiveFacts of(const Options &options);
};

// A file the run creates beside the archive (or extracts): its name and
// handle, -1 while closed.
struct TempFile {
    char name[PATH_BUFSIZE] = {};
    int fd = -1;
};

// The name of the temporary file with the three-character mark ("$$1" to
// "$$4") beside the archive at archivePath, into name (PATH_BUFSIZE bytes):
// the mark takes the place of the extension of an archive named ".qrn", and
// follows any other name behind a dot, so that it stays in the archive's
// directory whatever the archive's name.
void tempFileName(const char *archivePath, const char *mark, char *name);

struct ArchiveState {
    // The command letter of the pass being run: the command, or F for the
    // second pass of U and D for the second pass of X -F.
    char choice = 0;

    char fileName[PATH_BUFSIZE] = {};  // the archive's path
    uint8_t drive = 0;                 // its drive letter as a number, 0 for none
    bool hpfs = false;                 // its file system keeps long names and case
    int fd = -1;                       // the archive's handle
    // The archive is "-": standard output for A, else standard input, read
    // into an unnamed scratch file (fd).
    bool standardStream = false;

    // The file a failure deletes: the archive being created, its new copy
    // ("$$1"), or the file being extracted.
    TempFile errorFile;
    TempFile dirFile;  // the directory-data file ("$$2")
    TempFile secFile;  // the saved security data ("$$3")
    // The journal of an addition in place ("$$4"): its name while it is on
    // the disk, else empty.
    TempFile journal;
    // A member's file, whole, under the name it was written to beside the
    // file it is to replace, until it is renamed over it: a failure deletes
    // it. Empty otherwise.
    char asideName[PATH_BUFSIZE] = {};
    // While a member is extracted: the handle of its directory, to which
    // errorFile's name and asideName are relative (-1: they are paths).
    // Borrowed from the extraction's destination.
    int extractDir = -1;

    // -K over an existing archive: the new archive is written as a new copy
    // beside it, and the old one (open as fd meanwhile) is left as it is
    // until the copy takes its place.
    bool newCopyAside = false;
    // The old archive while its new copy takes its name: kept open, and so
    // locked, until the copy is in place, so that a run waiting for the lock
    // finds the new copy under the name.
    int replacedFd = -1;
    // The change is on the disk (the new copy in its place, the directory
    // written): interrupts are held back until the archive is closed, and
    // one that came meanwhile finds the change made.
    bool committed = false;

    // The volumes of a multipart archive being written that are finished
    // (NAME.q01 up to this number): a failure deletes them with the part
    // being written. 0 once the archive is whole.
    int volumesWritten = 0;

    // What the run knows of the archive.
    ArchiveFacts facts;

    // Where the old member data ends while members are added in place;
    // addingInPlace stays set until the new directory is written, so that a
    // failure rolls the archive back (also one without members, whose
    // oldArcEnd is 0).
    int64_t oldArcEnd = 0;
    bool addingInPlace = false;
    // The pass has changed the archive or worked on a member.
    bool archiveChanged = false;
    // Added data replaces the values of the current member rather than
    // making a new one.
    bool overWriteEntry = false;

    // Members and files of the whole run that failed their check, could not
    // be decoded, or were skipped because of an error (not by the user's
    // choice or an overwrite rule): a run that completes with any ends with
    // exit level 1. Kept from one archive to the next.
    int lostCount = 0;
    // The run encrypts (-C), or has read an archive encrypted as a whole:
    // the buffers that held plain data are overwritten before they go.
    // Kept from one archive to the next.
    bool wipes = false;

    // Everything but the archive's name, drive and file system and the
    // run's losses and wiping, for the next archive of the run, whose facts
    // are those of the options until it is read.
    void resetForArchive(const Options &options);
};

}  // namespace quirn
