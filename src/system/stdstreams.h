// The standard streams as the archive: standard output taken for the bytes
// of an archive written to "-", while everything the program shows goes to
// standard error; standard input read as an archive.
#pragma once

namespace quirn {

// The handle of standard input.
constexpr int STANDARD_INPUT = 0;

// A second handle of standard output, kept by the archive (closed on the
// programs the run starts); -1 when none is left.
int hduplicateStandardOutput();
// What is printed to standard output from now on goes to standard error
// (what is buffered goes first, to where it was meant to go).
bool hjoinStandardOutputToError();

}  // namespace quirn
