// Extended attributes of the host's paths.
#pragma once

namespace quirn {

// Extended attributes of a path, symbolic links followed, by their host
// names ("user.NAME"). hlistxattr fills names with the NUL-terminated names
// and returns their total length; hgetxattr copies a value of at most size
// bytes and returns its length; hsetxattr sets a value and returns 0. Each
// returns -1 on failure, also on a file system that keeps none.
int hlistxattr(const char *path, char *names, int size);
int hgetxattr(const char *path, const char *name, void *value, int size);
int hsetxattr(const char *path, const char *name, const void *value, int size);

}  // namespace quirn
