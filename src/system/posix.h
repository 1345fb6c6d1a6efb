// The host layer for Linux: the file, directory, time and console services
// the rest of the program relies on, with the contracts of an OS/2 host
// (directory searches whose wildcards ignore case, an attribute byte,
// sharing modes) where Linux keeps them; paths are used exactly as
// written. Functions report failure by their return value and print
// nothing; the caller chooses the message. Every call acts on a pending
// interrupt (checkBreak, system/error.h) before it returns. Each concern
// has a header of its own; this one gathers them.
#pragma once

#include "system/hostconsole.h"
#include "system/hostfiles.h"
#include "system/hostmemory.h"
#include "system/hostrandom.h"
#include "system/hostsearch.h"
#include "system/hostsignals.h"
#include "system/hosttime.h"
#include "system/hostxattr.h"
