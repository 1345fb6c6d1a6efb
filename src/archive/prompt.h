// Transitional: the run's console under the old names of its questions,
// until every module holds the console it needs.
#pragma once

#include "front/cli.h"
#include "io/console.h"
#include "system/posix.h"

namespace quirn {

inline Console &theConsole()
{
    static Console console(theOptions());
    console.setWidth(screenWidth);
    return console;
}

inline int confirmAction(const char *question) { return theConsole().confirmAction(question); }
inline void idiotBox(const char *warning) { theConsole().idiotBox(warning); }
inline int confirmSkip(const char *action, const char *name, int showAction)
{
    return theConsole().confirmSkip(action, name, showAction);
}
inline void getFileName(char *buffer) { theConsole().getFileName(buffer); }
inline void printFileName(const char *name, int prefixWidth, int32_t length, int dots)
{
    theConsole().printFileName(name, prefixWidth, length, dots);
}
inline void blankLine(int count) { theConsole().blankLine(count); }
inline void blankChars(int count) { theConsole().blankChars(count); }

}  // namespace quirn
