// The tagged records that carry extended attributes in an archive: TAG_ICON
// and TAG_LONGNAME hold only the data of ".ICON" and ".LONGNAME", TAG_OS2_EA
// any attribute whole. Every record ends in the CRC-16 of the bytes before
// it. The attributes themselves are the host's (system/ea.h).
#pragma once

#include <cstdint>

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

    // Writes all attributes of path as tagged records, into the current
    // member's data when toData is true, else into the current directory's
    // data. Returns the number of bytes written, headers included; 0 when
    // path has none.
    int32_t storeEAinfo(bool toData, const char *path);

    // Reads the data of the attribute record whose header readTag has just
    // read (tags TAG_ICON, TAG_LONGNAME, TAG_OS2_EA) and sets the attribute
    // on path when its checksum holds. Exactly tagLength bytes are read,
    // whatever the record holds.
    void setEAinfo(const char *path, const TAGINFO &tag);

private:
    HostEAs &host_;
    InStream &in_;
    OutStream &out_;
    DirStream &dir_;
    Crc16 &crc_;
    DirIO &dirIO_;
};

}  // namespace quirn
