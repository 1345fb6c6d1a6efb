// The tagged records that carry extended attributes in an archive: TAG_ICON
// and TAG_LONGNAME hold only the data of ".ICON" and ".LONGNAME", TAG_OS2_EA
// any attribute whole, TAG_XATTR any other host attribute byte for byte
// (its full name and a NUL, then its value). Every record ends in the
// CRC-16 of the bytes before it. The attributes themselves are the host's
// (system/ea.h).
#pragma once

#include <cstdint>
#include <vector>

#include "arcdir/tags.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/ea.h"

namespace quirn {

class DirIO;

class EaRecords {
public:
    // Records are read from in, written into member data through out and
    // into directory data through dir; their CRC runs in crc, the register
    // the streams share. host reads the attributes of the paths stored.
    EaRecords(HostEAs &host, InStream &in, OutStream &out, DirStream &dir, Crc16 &crc, DirIO &dirIO);

    // Writes all attributes of path (read through fd when it is not -1) as
    // tagged records, into the current member's data when toData is true,
    // else into the current directory's data. Returns the number of bytes
    // written, headers included; 0 when path has none.
    int32_t storeEAinfo(bool toData, const char *path, int fd = -1);

    // Reads the data of the attribute record whose header readTag has just
    // read (tags TAG_ICON, TAG_LONGNAME, TAG_OS2_EA, TAG_XATTR) into the host
    // attribute it stands for; false when it is damaged or not one this
    // host can hold. Exactly tagLength bytes are read, whatever the record
    // holds.
    bool readEAinfo(const TAGINFO &tag, HostXattr &out);

private:
    bool readXattr(uint32_t length, HostXattr &out);

    HostEAs &host_;
    std::vector<HostXattr> others_;
    InStream &in_;
    OutStream &out_;
    DirStream &dir_;
    Crc16 &crc_;
    DirIO &dirIO_;
};

}  // namespace quirn
