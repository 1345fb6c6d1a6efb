// The command line: the command letter and the options, parsed into the
// run's options.
#pragma once

#include <cstdint>

#include "system/options.h"

namespace quirn {

// Checks the command argument and sets the command; err24UnknownCommand when it is not
// one of the nine command letters.
void doCommand(Options &options, const char *argument);

// The archive argument of argv as given to the program (behind the command
// and the options), or nullptr.
const char *archiveArgument(int argc, char **argv);

// Parses the options from argv[index] on; leaves index at the first
// argument that is not an option.
void doArg(Options &options, char **argv, int argc, int &index);

// Reads the one or two hexadecimal digits of -XX at the cursor and advances
// the cursor past them.
uint8_t getHexByte(const char *&cursor);

}  // namespace quirn
