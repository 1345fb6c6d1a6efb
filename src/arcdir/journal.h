// The journal that makes adding members in place survive a crash. Before
// the first byte of new data overwrites the old directory of an archive,
// everything from the old end of the member data to the end of the file
// (the old directory and trailer) is copied to a file beside the archive
// (its name with "$$4" for the last three characters) and flushed to the
// disk. Once the new directory is on the disk the journal goes. A run that
// finds a journal beside an archive puts the archive back as it was before
// the addition that was cut short.
//
// The journal's own layout: "QRNJ", the file offset the saved bytes start
// at and their count (32 bits each, big-endian), the bytes, and their
// CRC-16. A journal that does not hold all of that was being written when
// the run ended, before the archive was touched: it is simply deleted.
#pragma once

#include <cstdint>

#include "arcdir/archivestate.h"

namespace quirn {

// Suffix of the journal file.
constexpr char JOURNAL_EXT[] = "$$4";

// Saves the end of the archive open in archive from the file offset start
// on into the journal, and flushes it to the disk; err04CannotOpenTempFile when the journal
// cannot be made, a file error when it cannot be written.
void writeJournal(ArchiveState &archive, int64_t start);

// The journal of the archive is no longer needed: the archive on the disk
// is whole again.
void dropJournal(ArchiveState &archive);

// Looks for a journal beside the archive at path. When there is one, the
// archive is locked for this run alone (waiting for another run that holds
// it: err49ArchiveInUse when it does not let go in time), and the journal is looked at
// again: it is a run's that ended before its addition was done. A whole
// one is applied: the archive is cut at the saved offset, the saved bytes
// are written behind it and flushed, and the journal is deleted; returns
// true. A journal that is not whole is deleted; returns false, as when
// there is none.
bool restoreFromJournal(const char *path);

// The archive at path was just created: a journal beside it is one of an
// archive of that name that is gone, and is deleted.
void dropStaleJournal(const char *path);

}  // namespace quirn
