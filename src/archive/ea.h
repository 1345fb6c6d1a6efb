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

// What became of an attribute record read: its attribute taken, the record
// passed over (not an attribute this host keeps), or damaged (its check or
// its layout wrong, or cut short).
enum class EaRecord { taken, passedOver, damaged };

// The longest attribute record read: a host attribute's name and value with
// room to spare; a longer one is damage.
constexpr uint32_t MAX_ATTRIBUTE_RECORD = 1u << 20;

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
    // attribute it stands for. Its check covers its bytes as written, before
    // any encryption; an archive encrypted as a whole by an earlier version
    // may hold the check taken partly over the bytes as stored, which is
    // taken as well. Exactly tagLength bytes are read, whatever the record
    // holds.
    EaRecord readEAinfo(const TAGINFO &tag, HostXattr &out);

private:
    // Takes every byte handed to it into a vector.
    class VectorSink final : public ByteSink {
    public:
        explicit VectorSink(std::vector<uint8_t> &bytes) : bytes_(bytes) {}
        void write(const uint8_t *data, int count) override { bytes_.insert(bytes_.end(), data, data + count); }

    private:
        std::vector<uint8_t> &bytes_;
    };

    bool readRecord(uint32_t length);

    HostEAs &host_;
    std::vector<HostXattr> others_;
    InStream &in_;
    OutStream &out_;
    DirStream &dir_;
    Crc16 &crc_;
    DirIO &dirIO_;
    // The record being read, as read and as it came from the file.
    std::vector<uint8_t> record_;
    std::vector<uint8_t> stored_;
    VectorSink storedSink_{stored_};
};

}  // namespace quirn
