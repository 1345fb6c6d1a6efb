// Transitional: the run's security state for the modules that do not hold
// it yet (the front end, the error routine, the deletion of moved files).
// They will go when the front end owns the security state.
#pragma once

namespace quirn {

// Transitional: Security::initCrypt for the command in choice.
void initCrypt();

// Transitional: Security::endCrypt of the run's security state.
void endCrypt();

// Transitional: wipeFile for a run that encrypts when flags has FLAG_CRYPT.
int wipeFile(const char *name);

}  // namespace quirn
