/*
 * Turns what the host knows of an entry into tagged records and back. When adding, the facts in a
 * FILEINFO go out as a header and its data, into member data or directory data through the same
 * template. When extracting, one loop takes the records apart into an EntryDetails, and apply
 * later sets those details on the entry made, so read must have filled them first. Fields no
 * record filled keep their defaults, which the restore steps take as "leave alone". The owner
 * lookups serve both directions, and the attribute flag decides on both sides whether owners and
 * exact times count.
 */
#include "archive/kinds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arcdir/arcdirio.h"
#include "arcdir/tags.h"
#include "archive/ea.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/qrnxtext.h"

namespace quirn {

namespace {

// Data bytes of the attribute record of each system (its tag is the
// system's code); -1 for a system whose record is not an attribute record.
constexpr int ATTRIBUTE_BYTES[SYSTEM_COUNT] = {1, 2, 2, -1, 1, 1, 1, 2, 1, 2};

// The owner record's two numbers; the names follow.
constexpr uint32_t OWNER_NUMBERS_BYTES = 8;
// An owner record longer than two numbers and two names of a host's
// longest length is no owner record.
constexpr uint32_t MAX_OWNER_BYTES = OWNER_NUMBERS_BYTES + 2 * 257;
constexpr uint32_t NANOSECONDS = 1000000000;

template <class Stream>
void putLong64(Stream &stream, int64_t value)
{
    // The high half goes first, as getLong64 expects. Going through the unsigned type keeps times
    // before 1970 whole: -1 becomes two longs of 0xFFFFFFFF.
    stream.putLong(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    stream.putLong(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// No length is written for a name; the closing NUL is all readOwner has to tell user from group.
template <class Stream>
void putName(Stream &stream, const std::string &name)
{
    for (char c : name)
        stream.putByte(static_cast<uint8_t>(c));
    stream.putByte(0);
}

// The owner and exact-times records of info into stream, each behind the
// header that header writes; returns their bytes.
template <class Stream, class Header>
uint32_t writeOwnerAndTimes(Stream &stream, Header header, const FILEINFO &info, OwnerBook &owners)
{
    const EntryFacts &facts = info.facts;
    const std::string &user = owners.userName(facts.uid);
    const std::string &group = owners.groupName(facts.gid);
    // The header precedes the data, so the length must be known before a name is written. The 2 is
    // for the two NULs: user "root" and group "root" give 8 + 4 + 4 + 2 = 18.
    const auto ownerLength = static_cast<uint32_t>(OWNER_NUMBERS_BYTES + user.size() + group.size() + 2);
    uint32_t count = static_cast<uint32_t>(header(TAG_OWNER, ownerLength)) + ownerLength;
    stream.putLong(facts.uid);
    stream.putLong(facts.gid);
    putName(stream, user);
    putName(stream, group);
    // header returns the bytes it wrote itself, so the data length is added separately. The two
    // times that follow take 8 + 4 bytes each, in the order read takes them back.
    count += static_cast<uint32_t>(header(TAG_EXACT_TIMES, EXACT_TIMES_BYTES)) + EXACT_TIMES_BYTES;
    putLong64(stream, facts.writeSeconds);
    stream.putLong(facts.writeNanoseconds);
    putLong64(stream, facts.accessSeconds);
    stream.putLong(facts.accessNanoseconds);
    return count;
}

int64_t getLong64(InStream &in)
{
    // The high half is read in a statement of its own: the operands of | have no fixed order of
    // evaluation, so two reads in one expression could swap the halves.
    const uint64_t high = in.getLong();
    return static_cast<int64_t>(high << 32 | in.getLong());
}

// Keeps a stored fraction below one second: 999999999 stays, 1000000000 becomes 0, and the seconds
// beside it are still used.
uint32_t nanoseconds(uint32_t value)
{
    return value < NANOSECONDS ? value : 0;
}

}  // namespace

KindRecords::KindRecords(const Options &options, ArchiveState &archive, EaRecords &ea, InStream &in, OutStream &out,
                         DirStream &dir, DirIO &dirIO, Console &console)
    : options_(options), archive_(archive), ea_(ea), in_(in), out_(out), dir_(dir), dirIO_(dirIO), console_(console)
{
}

uint32_t KindRecords::writeMemberRecords(const FILEINFO &info, const std::string &firstPath)
{
    auto header = [this](uint16_t tag, uint32_t length) { return writeTag(out_, tag, 0, length, length); };
    uint32_t count = 0;
    if (options_.flags & FLAG_ATTRIBUTES)
        count += writeOwnerAndTimes(out_, header, info, owners_);
    if (!firstPath.empty()) {
        const auto length = static_cast<uint32_t>(firstPath.size());
        // The path is stored without a NUL; its end is known from the length in the header.
        count += static_cast<uint32_t>(header(TAG_HARD_LINK, length)) + length;
        for (char c : firstPath)
            out_.putByte(static_cast<uint8_t>(c));
    }
    if (isDeviceKind(info.mode)) {
        count += static_cast<uint32_t>(header(TAG_DEVICE, DEVICE_BYTES)) + DEVICE_BYTES;
        out_.putLong(info.facts.deviceMajor);
        out_.putLong(info.facts.deviceMinor);
    }
    return count;
}

void KindRecords::writeDirRecords(const FILEINFO &info)
{
    if (!(options_.flags & FLAG_ATTRIBUTES))
        return;
    // Same layout as for a member, but each header goes through dirIO_ and the data through dir_.
    // The byte count returned is not needed here.
    writeOwnerAndTimes(dir_, [this](uint16_t tag, uint32_t length) {
        return dirIO_.addDirData(tag, 0, length, length);
    }, info, owners_);
}

void KindRecords::readOwner(uint32_t length, EntryDetails &details)
{
    // The shortest record is 10 bytes, two numbers and two empty names with their NULs; the
    // longest is 8 + 514 = 522. Others are passed over whole, so that the next header is still
    // found.
    if (length < OWNER_NUMBERS_BYTES + 2 || length > MAX_OWNER_BYTES) {
        in_.skipSeek(length);
        return;
    }
    details.uid = in_.getLong();
    details.gid = in_.getLong();
    std::string names[2];
    int which = 0;
    // Runs over the full stored length even after the second NUL, dropping what follows it, so the
    // input ends up at the next record.
    for (uint32_t left = length - OWNER_NUMBERS_BYTES; left > 0; --left) {
        const int c = in_.getByte();
        if (c == 0)
            ++which;
        else if (which < 2 && c > 0)
            names[which].push_back(static_cast<char>(c));
    }
    // Exactly two NULs make a valid owner. With any other number the ids read above stay in
    // details, but restoreOwner ignores them.
    details.hasOwner = which == 2;
    details.user = std::move(names[0]);
    details.group = std::move(names[1]);
}

void KindRecords::read(uint32_t length, EntryDetails &details, const char *shown)
{
    // Records are read within a count of 31 bits; more attribute data than
    // that (a damaged directory) is passed over whole.
    if (length > INT32_MAX) {
        in_.skip(length);
        return;
    }
    auto remaining = static_cast<int32_t>(length);
    bool damaged = false;
    TAGINFO tag;
    // Each branch has to use up the data of its record, since the next header is read from
    // wherever the input then stands.
    for (TagClass tagClass; (tagClass = readTag(in_, remaining, tag)) != TagClass::none;) {
        const uint16_t id = tag.tagID;
        const uint32_t size = tag.tagLength;
        if (tagClass == TagClass::attributes && id == TAG_UNIX_MODE && size == UNIX_MODE_BYTES) {
            details.mode = in_.getWord();
        } else if (tagClass == TagClass::attributes && id < SYSTEM_COUNT && static_cast<int64_t>(size) == ATTRIBUTE_BYTES[id]) {
            // The -1 in the table matches no size, because the size is widened before the
            // comparison. The mask keeps the result within 0 to 255, so it can't be mistaken for
            // the -1 that means no record.
            details.attributes = readAttributeData(in_, static_cast<HostSystem>(id)) & 0xFF;
        } else if (tagClass == TagClass::times && id == TAG_ACCESS_TIME && size == 4) {
            details.hasAccessTime = true;
            details.accessTime = in_.getLong();
        } else if (id == TAG_ICON || id == TAG_LONGNAME || id == TAG_OS2_EA || id == TAG_XATTR) {
            HostXattr xattr;
            const EaRecord got = ea_.readEAinfo(tag, xattr);
            if (got == EaRecord::taken)
                details.xattrs.push_back(std::move(xattr));
            // Remembered rather than reported here: the records behind a damaged one are still
            // read, and several damaged ones give one warning.
            damaged = damaged || got == EaRecord::damaged;
        } else if (id == TAG_OWNER) {
            readOwner(size, details);
        } else if (id == TAG_EXACT_TIMES && size == EXACT_TIMES_BYTES) {
            details.hasExactTimes = true;
            details.writeSeconds = getLong64(in_);
            details.writeNanoseconds = nanoseconds(in_.getLong());
            details.accessSeconds = getLong64(in_);
            details.accessNanoseconds = nanoseconds(in_.getLong());
        } else if (id == TAG_HARD_LINK && size > 0 && size <= static_cast<uint32_t>(MAX_PATH)) {
            // A repeated record replaces the earlier path instead of being appended to it.
            details.hardLink.clear();
            for (uint32_t i = 0; i < size; ++i)
                details.hardLink.push_back(static_cast<char>(in_.getByte()));
        } else if (id == TAG_DEVICE && size == DEVICE_BYTES) {
            details.hasDevice = true;
            details.deviceMajor = in_.getLong();
            details.deviceMinor = in_.getLong();
        } else {
            // Also takes known tags whose size is not the expected one.
            in_.skipSeek(static_cast<int32_t>(size));
        }
    }
    // A damaged record that extraction would have set is a loss.
    if (damaged && (options_.flags & FLAG_ATTRIBUTES)) {
        char name[PATH_BUFSIZE];
        console_.warn(warn24DamagedRecords, showable(shown, name));
        archive_.lostCount++;
    }
}

bool KindRecords::restoreOwner(const EntryDetails &details, const MadeTarget &target)
{
    if (!details.hasOwner || !hmayChown())
        return false;
    uint32_t uid = details.uid;
    uint32_t gid = details.gid;
    // The stored numbers are the fallback: a lookup that knows the name replaces the number. A
    // user stored as 1000 who is 1005 here gets 1005.
    owners_.userId(details.user, uid);
    owners_.groupId(details.group, gid);
    return hchownEntry(target.fd, target.dir, target.name, uid, gid) == 0;
}

// Extended attributes are set through the entry's handle; a file system
// that refuses them is said once in the run, and counts as a loss.
void KindRecords::restoreXattrs(const EntryDetails &details, const MadeTarget &target)
{
    if (target.fd == -1)
        return;
    for (const HostXattr &xattr : details.xattrs) {
        if (hfsetxattr(target.fd, xattr.name.c_str(), xattr.value.data(), static_cast<int>(xattr.value.size())) == 0)
            continue;
        // errno is tested straight after the failed call, before anything can change it. Other
        // errors pass without a message, and the remaining attributes are still tried.
        if ((errno == ENOTSUP || errno == EPERM) && !xattrsRefused_) {
            xattrsRefused_ = true;
            char shown[PATH_BUFSIZE];
            console_.warn(warn15AttributesRefused, showable(target.shown, shown));
            archive_.lostCount++;
        }
    }
}

void KindRecords::restoreMode(const EntryDetails &details, const MadeTarget &target, bool owned, bool directory)
{
    if (details.mode >= 0) {
        // Without the owner a set-ID bit would lend the rights of the user
        // who extracts to whoever runs the file: those bits are dropped, as
        // pax does. A directory keeps its set-group-ID bit (its new entries
        // take its group); set-user-ID means nothing for it.
        uint32_t mode = static_cast<uint32_t>(details.mode) & 07777;
        // For a directory 06755 becomes 02755; a file loses both set-ID bits.
        if (!owned)
            mode &= directory ? ~04000u : ~static_cast<uint32_t>(UNIX_SETID_BITS);
        hchmodEntry(target.fd, target.dir, target.name, mode);
        return;
    }
    if (details.attributes < 0)
        return;
    const int current = hmodeEntry(target.fd, target.dir, target.name);
    if (current < 0)
        return;
    // Only write permission is adjusted on the mode the entry already has: read-only turns 0644
    // into 0444, otherwise 0444 becomes 0644, with write given to the owner alone.
    uint32_t mode = static_cast<uint32_t>(current) & 07777;
    if (details.attributes & FILE_READONLY)
        mode &= ~0222u;
    else
        mode |= 0200u;
    hchmodEntry(target.fd, target.dir, target.name, mode);
}

void KindRecords::restoreTimes(const EntryDetails &details, const MadeTarget &target, uint32_t headerTime)
{
    const bool attributes = (options_.flags & FLAG_ATTRIBUTES) != 0;
    const bool exact = attributes && details.hasExactTimes;
    // headerTime is unsigned and widened to 64 bits, so times past 2038 don't turn negative.
    int64_t writeSeconds = exact ? details.writeSeconds : headerTime;
    uint32_t writeNanoseconds = exact ? details.writeNanoseconds : 0;
    if (options_.flags & FLAG_TOUCH)
        writeNanoseconds = OMIT_TIME;
    int64_t accessSeconds = 0;
    // The access time is left alone unless a record supplies one; exact times win over the record
    // in whole seconds.
    uint32_t accessNanoseconds = OMIT_TIME;
    if (exact) {
        accessSeconds = details.accessSeconds;
        accessNanoseconds = details.accessNanoseconds;
    } else if (attributes && details.hasAccessTime) {
        accessSeconds = details.accessTime;
        accessNanoseconds = 0;
    }
    if (writeNanoseconds == OMIT_TIME && accessNanoseconds == OMIT_TIME)
        return;
    hsetTimesEntry(target.fd, target.dir, target.name, writeSeconds, writeNanoseconds, accessSeconds,
                   accessNanoseconds);
}

void KindRecords::apply(const EntryDetails &details, const MadeTarget &target, uint32_t headerTime, bool directory)
{
    if (options_.flags & FLAG_ATTRIBUTES) {
        // The owner comes first because on Linux a change of owner can clear set-ID bits and file
        // capabilities, which the later steps would then lose. Attributes precede the mode, since
        // a read-only mode could bar an ordinary user from setting them.
        const bool owned = restoreOwner(details, target);
        if (target.kind != MODE_LINK) {
            restoreXattrs(details, target);
            restoreMode(details, target, owned, directory);
        }
    }
    // Runs without the attribute flag too, and for symbolic links, which skip the attributes and
    // mode above.
    restoreTimes(details, target, headerTime);
}

}  // namespace quirn
