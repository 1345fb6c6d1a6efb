// Extended attributes of paths on Linux, by their host names.
#include "system/hostxattr.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include "system/error.h"
#include "system/hostpath.h"

namespace quirn {

// With size 0 nothing is written and the result is the length needed, so a caller can size its
// buffer first; a list longer than a nonzero size gives -1.
int hlistxattr(const char *path, char *names, int size)
{
    checkBreak();
    if (size < 0 || !usable(path))
        return -1;
    ssize_t length = listxattr(path, names, static_cast<size_t>(size));
    return length < 0 ? -1 : static_cast<int>(length);
}

// A value longer than a nonzero size fails instead of being cut short; size 0 only asks for its
// length.
int hgetxattr(const char *path, const char *name, void *value, int size)
{
    checkBreak();
    if (size < 0 || !usable(path))
        return -1;
    ssize_t length = getxattr(path, name, value, static_cast<size_t>(size));
    return length < 0 ? -1 : static_cast<int>(length);
}

int hsetxattr(const char *path, const char *name, const void *value, int size)
{
    checkBreak();
    if (size < 0 || !usable(path))
        return -1;
    // Flags 0 creates the attribute or replaces an existing value.
    return setxattr(path, name, value, static_cast<size_t>(size), 0) == 0 ? 0 : -1;
}

}  // namespace quirn
