// Extended attributes on the host: named values that files and directories
// carry (an icon, a long name, a type). The program reads and sets them, marks
// the archives it changes with a type, carries an archive's attributes over
// to its rewritten copy and keeps the own name of a file it had to extract
// under a shortened one. The tagged records that carry them in an archive
// are archive/ea.h.
//
// On this host an attribute named N is the extended attribute "user.N"; its
// value is kept as the attribute's value in memory: the type word and the
// data-length word, least significant byte first, then the data. The host
// keeps no flags byte: attributes read from disk have flags 0, and the flags
// of restored ones are dropped. Only a value in that layout (its length word
// the value's length less 4) is an attribute of this kind; every other
// "user." value and the POSIX ACLs are host attributes kept byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quirn {

// Attribute types.
constexpr uint16_t EAT_ICON = 0xFFF9;
constexpr uint16_t EAT_ASCII = 0xFFFD;

// The type word and the data-length word that begin every value.
constexpr int EA_HEAD_SIZE = 4;

// Longest name and longest value (its head included) of an attribute.
constexpr int MAX_EA_NAME = 255;
constexpr int MAX_EA_VALUE = 0xFFFF;

// The names of the icon and of the long name.
constexpr char EA_ICON_NAME[] = ".ICON";
constexpr char EA_LONGNAME_NAME[] = ".LONGNAME";

// The value of the type attribute of an archive the program has changed.
constexpr char EA_QUIRN_ARCH_TYPE[] = "Quirn Archive";

// One attribute, a node of a list built by QueryEAs and freed by
// Free_FEAList. The name and the value belong to the node.
struct FEALIST {
    uint8_t fEA;        // flags
    uint8_t cbName;     // length of the name without its NUL
    uint16_t cbValue;   // length of the value, its head included
    char *szName;       // the name, NUL-terminated
    uint8_t *aValue;    // type, data length, then the data
    FEALIST *next;      // nullptr at the end of the list
};

// An extended attribute of the host as it is: its full name and its value.
struct HostXattr {
    std::string name;
    std::vector<uint8_t> value;
};

// Whether a host attribute is one the archive keeps: a "user." attribute
// or a POSIX ACL.
bool isKeptXattr(const char *name);

// Reads the attributes of paths into lists; owns the space the host's names
// and values are read into.
class HostEAs {
public:
    HostEAs();

    // All attributes of a file or directory in the host's order; nullptr
    // when it has none, or when memory runs out (nothing is kept then).
    // Values not in the layout of an attribute are left out.
    FEALIST *QueryEAs(const char *path);

    // Every kept host attribute of a file or directory, read through fd
    // when it is not -1, else by path: those in the layout of an attribute
    // go to eas (nullptr when none), every other one to others. False when
    // memory runs out (nothing is kept then).
    bool readAll(const char *path, int fd, FEALIST *&eas, std::vector<HostXattr> &others);

    // Copies all attributes of one path to another; true when every one was
    // set.
    bool copyExtraInfo(const char *from, const char *to);

private:
    int list(const char *path, int fd);
    int value(const char *path, int fd, const char *host);
    FEALIST *queryOne(const char *host, int valueLength, bool &ok);

    // The host lists at most 64 KiB of names; a longer value is no
    // attribute.
    // Left uninitialised: pages that no attribute reaches cost no memory.
    std::unique_ptr<char[]> names_;
    std::vector<uint8_t> value_;
};

// A node with flags 0 and room for its name (nameLength characters, at most
// MAX_EA_NAME, copied from name) and a value of valueLength bytes (at most
// MAX_EA_VALUE, not yet filled) in one block; nullptr when memory runs out.
FEALIST *newEA(const char *name, int nameLength, int valueLength);

// Sets every attribute of the list on path, one at a time. false at the
// first one that cannot be set, else true (also for an empty list).
bool WriteEAs(const char *path, const FEALIST *list);

// Frees every node of the list.
void Free_FEAList(FEALIST *list);

// The parts of a value.
uint16_t getEAType(const uint8_t *value);
void getEATypeSize(const FEALIST *ea, uint16_t &type, uint16_t &length);
void setEATypeSize(FEALIST *ea, uint16_t type, uint16_t length);
uint8_t *getEADataVal(const FEALIST *ea);
// The length of the attribute as one entry of a host list.
int getEALength(const FEALIST *ea);

// Sets one attribute with flags 0; true when it was set.
bool setEA(const char *path, uint16_t type, const char *name, const uint8_t *data, int length);

// Gives a changed archive its type attribute ".TYPE"; true when it was set.
bool setExtraInfo(const char *archivePath);

// Records name as the ".LONGNAME" of the file or directory open as fd,
// which holds it under a shortened name; true when it was set.
bool addLongNameTo(int fd, const char *name);

}  // namespace quirn
