// The run of the program: start-up, the search for the archives that match
// the archive argument, the data-file names and script files, the loop over
// the matching archives, and the end of the run.
#pragma once

#include <cstdint>

#include "front/cli.h"

namespace quirn {

// The whole run; returns 0 after success (every failure exits through
// error, and the help text through exitProgram(0)).
int quirnMain(int argc, char **argv);

}  // namespace quirn
