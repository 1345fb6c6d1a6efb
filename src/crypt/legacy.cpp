#include "crypt/legacy.h"

#include "crypt/crypt.h"
#include "front/cli.h"

namespace quirn {

namespace {

// Transitional: the run's one security state, over the run's options.
Security &runSecurity()
{
    static Security security{theOptions()};
    return security;
}

}  // namespace

void initCrypt()
{
    runSecurity().initCrypt(choice);
}

void endCrypt()
{
    runSecurity().endCrypt();
}

int wipeFile(const char *name)
{
    return wipeFile(name, (flags & FLAG_CRYPT) != 0);
}

}  // namespace quirn
