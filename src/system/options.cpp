/*
 * Answers from one constant table what a command letter implies, and derives the default number of
 * workers from the machine.
 */
#include "system/options.h"

#include <unistd.h>

#include <algorithm>

namespace quirn {

namespace {

constexpr CommandInfo COMMANDS[] = {
    // letter, adds, copy, decodes, packs, unpacks
    {'A', true, false, false, true, false},
    {'D', false, true, false, false, false},
    {'F', false, true, false, true, false},
    {'P', false, false, true, false, true},
    {'V', false, false, false, false, true},
    {'X', false, false, true, false, true},
    {'R', false, true, false, true, false},
    {'U', true, false, false, true, false},
    {'T', false, false, true, false, true},
};

// What no command does.
constexpr CommandInfo NO_COMMAND = {0, false, false, false, false, false};

}  // namespace

// The match is exact, so 'a' finds nothing. The result points into the static table and stays
// valid for the whole run.
const CommandInfo *findCommand(char letter)
{
    for (const CommandInfo &command : COMMANDS)
        if (command.letter == letter)
            return &command;
    return nullptr;
}

// Spares callers the null test: an unknown letter yields the all-false record.
const CommandInfo &commandInfo(char letter)
{
    const CommandInfo *command = findCommand(letter);
    return command != nullptr ? *command : NO_COMMAND;
}

int defaultWorkerCount()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The lower bound also covers sysconf failing with -1, which gives 1; 32 cores give 8.
    return static_cast<int>(std::clamp<long>(online, 1, MAX_DEFAULT_WORKERS));
}

}  // namespace quirn
