// What the host files share inside the host layer: the longest path Linux
// takes, and the check every call that takes a path makes first.
#pragma once

#include <climits>
#include <cstddef>

namespace quirn {

constexpr size_t PATH_SIZE = PATH_MAX;

// Paths are used exactly as written: a path is usable when it is neither
// empty nor longer than Linux takes. An unusable one fails its call as
// Linux would fail it.
bool usable(const char *path);

}  // namespace quirn
