// "-" as the archive: standard output for A, which writes a new archive in
// one pass, and standard input for the commands that read one, which is
// read into an unnamed scratch file first, since an archive's directory is
// at its end.
#pragma once

#include "arcdir/archivestate.h"
#include "io/console.h"
#include "system/options.h"

namespace quirn {

constexpr char STANDARD_STREAM_NAME[] = "-";

bool isStandardStreamName(const char *name);

// The command line names "-" as the archive of A (argv as given to the
// program, options not yet read).
bool addsToStandardOutput(int argc, char **argv);

// Takes standard output for the archive's bytes and sends everything the
// console shows to standard error; returns the archive's handle. A
// terminal is refused (err62).
int takeStandardOutput(Console &console);

// Ends the run (err60) when the command or an option needs the archive as
// a file: one that changes an archive, a multipart archive, members moved
// (deleted once they are in the archive), a signature over the archive.
void refuseStandardStream(const Options &options);

// Reads standard input to its end into an unnamed scratch file, which
// becomes the archive's handle (archive.fd), at its start.
void spoolStandardInput(ArchiveState &archive);

}  // namespace quirn
