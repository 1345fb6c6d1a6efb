// Members added to an archive and brought back: stored or packed by size
// and result, the recovery record, the overwrite rules, damaged members,
// attributes and times, testing and showing, and the plain byte copy.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arcdir/arcdir.h"
#include "arcdir/archivestate.h"
#include "arcdir/tags.h"
#include "archive/archive.h"
#include "front/runobjects.h"
#include "io/console.h"
#include "io/crc32.h"
#include "io/fastio.h"
#include "system/options.h"
#include "system/posix.h"
#include "testutil.h"

namespace quirn {
namespace {

std::string randomBytes(size_t count, unsigned seed = 7)
{
    // The generator's sequence is laid down by the C++ standard, so a seed gives the same bytes
    // everywhere. Such bytes do not shrink when packed, which several cases count on.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

std::string someText(size_t count)
{
    static const char *words[] = {"archive ", "member ", "the ", "data ", "of ", "directory\n"};
    // The seed is fixed, so a shorter text is always the beginning of a longer one. Where a test
    // needs a text that starts differently, it cuts off the front.
    std::mt19937 generator(3);
    std::string text;
    while (text.size() < count)
        text += words[generator() % 6];
    return text.substr(0, count);
}

unsigned getWord(const std::string &bytes, size_t at)
{
    // High byte first. The casts keep bytes above 0x7F from being sign-extended; the caller has to
    // see to it that at + 1 lies inside the string.
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// Holds a complete set of run objects and drives the archiver on them directly. The archive made
// here consists of the magic and member data without a directory: the member headers stay in
// memory between adding and extracting, so a test can alter a header to imitate a damaged or
// foreign archive.
class Members : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearOptions();
        objects->dirIO.reset();
        // The name lines as a terminal shows them, progress marks included.
        objects->console.setProgress(true);
        archivePath = dir.file("ARC.qrn");
    }
    void TearDown() override
    {
        for (int fd : {streams.in.fd(), streams.out.fd(), state.errorFile.fd}) {
            // Leaves the standard streams alone and skips the streams that have no file, which are
            // at -1.
            if (fd > 2)
                ::close(fd);
        }
        streams.in.use(-1);
        streams.out.use(-1);
        state.errorFile.fd = -1;
        objects->tree.release();
        objects->compressor.release(false);
        clearOptions();
    }
    void clearOptions()
    {
        // Puts back what the cases change, in the options as well as in the archive state, the
        // compressor, the console width and the output stream, so that nothing carries over from
        // SetUp into a case or from a case into the clean-up.
        options.reset();
        options.destIsHPFS = true;
        objects->compressor.startArchive(false);
        state.overWriteEntry = false;
        state.archiveChanged = false;
        state.facts.unitCompressed = false;
        console.setWidth(80);
        streams.out.resetIntercept();
    }
    // -U makes the archive one compression unit: the archive state records
    // it, and the compressor starts a unit in that mode.
    void setOptions(uint16_t value)
    {
        // Three places have to agree on unit mode: the option, the recorded fact and the
        // compressor. Assigning options.flags directly, as some tests do for other flags, leaves
        // the last two untouched.
        options.flags = value;
        state.facts.unitCompressed = (value & FLAG_UNIT_COMPRESS) != 0;
        objects->compressor.startArchive(state.facts.unitCompressed);
    }

    void beginArchive()
    {
        // Drops the members of the previous case, so the loops can build one archive after another
        // in the same fixture. O_TRUNC does the same for the file.
        objects->dirIO.reset();
        objects->compressor.startArchive(state.facts.unitCompressed);
        const int fd = ::open(archivePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(fd, -1);
        streams.out.use(fd);
        streams.out.reset();
        for (char c : std::string("QRNX"))
            streams.out.putByte(c);
    }
    // Adds a file of the source directory as a member of the root.
    FILEHDR *addMember(const std::string &name, const std::string &contents, uint16_t added = 0)
    {
        // The file gets fixed times in the past before its entry is read, so the time in the
        // header is known and differs clearly from the time of the test run.
        const std::string path = source.write(name, contents);
        ::utime(path.c_str(), &OLD_TIMES);
        FILEINFO info;
        EXPECT_EQ(findFirst(path.c_str(), FILE_HIDDEN | FILE_SYSTEM, &info), 1);
        findEnd(&info);
        // The name goes into the tree before addData, and the member's header is fileHdrCurrPtr
        // once addData is done. This is the same order the directory tests use.
        objects->tree.addFileName(0, 0, info.fName);
        const int fd = hopen(path.c_str(), OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE);
        EXPECT_NE(fd, -1);
        file.use(fd);
        // The added flags hold for this member alone and the former ones are put back afterwards.
        // Both calls of setOptions start the compressor again, so members added through here do
        // not continue each other's state.
        const uint16_t saved = options.flags;
        setOptions(saved | added);
        test::RunResult run = test::runCaptured([&] { archiver.addData(path.c_str(), &info, 0, file, std::string()); });
        setOptions(saved);
        EXPECT_EQ(run.exitLevel, -1) << run.output;
        hclose(fd);
        file.use(-1);
        return objects->tree.fileHdrCurrPtr;
    }
    void endArchive()
    {
        // What is still buffered must reach the file before the descriptor is closed. No directory
        // is written, so the size of the file is 4 plus the members' data and attribute data.
        streams.out.flush();
        ::close(streams.out.fd());
        streams.out.use(-1);
    }
    std::string archiveBytes() const { return test::readFile(archivePath); }

    // The member pass of the archive handler: every member in archive order.
    test::RunResult runMembers(char command)
    {
        state.choice = command;
        const int fd = ::open(archivePath.c_str(), O_RDONLY);
        EXPECT_NE(fd, -1);
        streams.in.use(fd);
        // The stream object has been used by earlier runs. Position, buffered bytes and a pending
        // skip all have to go, or the first member would be read from remains of the last archive.
        streams.in.seek(0, FILE_BEGIN);
        streams.in.drop();
        streams.in.clearSkip();
        test::RunResult run = test::runCaptured([&] {
            archiver.startPending();
            // The headers come from the tree in memory. skipToData runs before each member, so
            // that one which was skipped or broken off in the middle does not shift the data of
            // the next.
            for (FILEHDR *member = objects->tree.fileHdrStartPtr; member != nullptr; member = member->next) {
                streams.in.skipToData();
                archiver.retrieveData(member);
            }
            archiver.finishPending();
        });
        ::close(streams.in.fd());
        streams.in.use(-1);
        return run;
    }
    static int32_t getFileTime(const std::string &path)
    {
        FILEINFO info;
        EXPECT_EQ(findFirst(path.c_str(), FILE_HIDDEN | FILE_SYSTEM, &info), 1);
        findEnd(&info);
        return info.fTime;
    }

    // Access time first, modification time second. The two differ so that an exchange of them
    // would show.
    static constexpr utimbuf OLD_TIMES = {1000000000, 990000000};
    // Archive, source files and extracted files have separate directories; an extraction therefore
    // does not meet the source file of the same name.
    test::TempDir dir;
    test::TempDir source;
    test::TempDir out;
    std::string archivePath;
    // Must stay in front of the references below, which are bound to its parts when the fixture is
    // built.
    std::unique_ptr<RunObjects> objects = std::make_unique<RunObjects>();
    Options &options = objects->options;
    ArchiveState &state = objects->archive;
    Streams &streams = objects->streams;
    Console &console = objects->console;
    // The stream a source file is read from while it is added. It is separate from streams.in,
    // which reads the archive.
    InStream &file = objects->fileIn;
    Archiver &archiver = objects->archiver;
};

struct SizeCase {
    const char *label;
    std::string data;
    uint16_t options;
    // The method bits expected in the header: 0x000 for stored, 0x040 for packed. The field below
    // is the expected text mark.
    uint16_t method;
    bool text;
};

TEST_F(Members, SizeAndPackingDecideTheMethod)
{
    // Up to 50 bytes a member is stored without trying; from 51 on it is packed, and stored after
    // all if that does not make it smaller. With -U the packed form is kept even then, presented
    // here by 3000 random bytes.
    const SizeCase cases[] = {
        {"empty", "", 0, 0x000, false},
        {"50 bytes are stored", std::string(50, 'a'), 0, 0x000, true},
        {"51 bytes are packed", std::string(51, 'a'), 0, 0x040, true},
        {"51 bytes that do not shrink are stored", randomBytes(51), 0, 0x000, false},
        {"-0 stores everything", std::string(51, 'a'), FLAG_STORE_ONLY, 0x000, true},
        {"long text", someText(70000), 0, 0x040, true},
        {"-U keeps what does not shrink packed", randomBytes(3000), FLAG_UNIT_COMPRESS, 0x040, false},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.label);
        beginArchive();
        const FILEHDR *member = addMember("FILE.DAT", c.data, c.options);
        endArchive();
        const auto size = static_cast<uint32_t>(c.data.size());
        EXPECT_EQ(member->hdrFlags & HDR_SYSTEM, 5);
        EXPECT_EQ(member->hdrFlags & HDR_METHOD, c.method);
        EXPECT_EQ((member->hdrFlags & HDR_TEXT) != 0, c.text);
        EXPECT_EQ(member->fileLen, size);
        EXPECT_EQ(member->auxDataLen, 0u);
        EXPECT_EQ(member->dataOffset, 0u);
        const std::string bytes = archiveBytes();
        // dataLength counts the check bytes of a stored member too. For 50 bytes it is 52 and the
        // file has 56 bytes, while an empty member has no data and no CRC, which leaves just the
        // magic.
        EXPECT_EQ(bytes.size(), 4 + member->dataLength);
        if (size == 0) {
            EXPECT_EQ(member->dataLength, 0u);
        } else if (c.method == 0) {
            // The stored data alone: no trace of a packed form.
            const uint16_t crc = test::referenceCrc(c.data);
            EXPECT_EQ(bytes, "QRNX" + c.data + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF));
        } else if (!(c.options & FLAG_UNIT_COMPRESS)) {
            // Not required with -U, where data that does not shrink stays packed and may even have
            // grown.
            EXPECT_LT(member->dataLength, size);
        }

        test::ChangeDir into(out.path());
        // The compressor has to be in the same mode for unpacking as it was for packing, so the
        // unit flag is carried over from the case.
        setOptions(FLAG_STEALTH | (c.options & FLAG_UNIT_COMPRESS));
        objects->compressor.startArchive(state.facts.unitCompressed);
        test::RunResult run = runMembers('X');
        setOptions(0);
        EXPECT_EQ(run.exitLevel, -1) << run.output;
        EXPECT_EQ(run.output.find("corrupt"), std::string::npos) << run.output;
        EXPECT_EQ(test::readFile(out.file("FILE.DAT")), c.data);
        EXPECT_EQ(static_cast<uint32_t>(getFileTime(out.file("FILE.DAT"))), member->fileTime);
        ::unlink(out.file("FILE.DAT").c_str());
    }
}

struct RecoveryCase {
    const char *label;
    std::string name;
    uint16_t options;
    // Size of the tag header in front of the record: 2 bytes in the short form, 4 with a one-byte
    // length and 5 with a two-byte length.
    int tagSize;
};

TEST_F(Members, RecoveryRecordLengthMatchesWhatIsWritten)
{
    // The record contains a copy of the member header, and that header states the attribute
    // length, which includes the record itself. The length must therefore be settled before the
    // first byte is written. The names are chosen to cross the limits where a tag header or the
    // member header grows and changes the sum again.
    const RecoveryCase cases[] = {
        {"short name, short tag", "A.TXT", FLAG_ERROR_RECOVER, 2},
        {"with the time records", "A.TXT", FLAG_ERROR_RECOVER | FLAG_ATTRIBUTES, 2},
        {"longer name, long tag", std::string(60, 'N'), FLAG_ERROR_RECOVER, 4},
        {"record beyond 255 bytes widens the header", std::string(250, 'L'), FLAG_ERROR_RECOVER, 5},
    };
    for (const RecoveryCase &c : cases) {
        SCOPED_TRACE(c.label);
        beginArchive();
        const std::string data = someText(1000);
        const FILEHDR *member = addMember(c.name, data, c.options);
        endArchive();
        const std::string bytes = archiveBytes();
        ASSERT_EQ(bytes.size(), 4 + member->dataLength + member->auxDataLen);
        // The packed member's check first (tag 1045 in its long form of 4
        // bytes and the CRC-32 of the member's bytes), then two time records
        // of 6 bytes, the UNIX mode record of 4, the owner (two numbers and
        // two names behind a 4-byte header) and the exact times (24 bytes
        // behind a 4-byte header).
        const size_t ownerBytes = 4 + 8 + std::strlen(getpwuid(getuid())->pw_name) + 1 +
                                  std::strlen(getgrgid(getgid())->gr_name) + 1;
        const size_t timeBytes = (c.options & FLAG_ATTRIBUTES) ? 16 + ownerBytes + 28 : 0;
        ASSERT_EQ(member->hdrFlags & HDR_METHOD, 0x0040);
        // Attribute data starts right behind the member data, so its offset in the file is the
        // magic plus dataLength.
        const size_t checkAt = 4 + member->dataLength;
        Crc32 check;
        check.update(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int>(data.size()));
        EXPECT_EQ(bytes.substr(checkAt, 4), std::string("\xFF\xC0\x15\x04", 4));
        EXPECT_EQ(static_cast<uint32_t>(getWord(bytes, checkAt + 4)) << 16 | getWord(bytes, checkAt + 6), check.value);
        const size_t tagAt = checkAt + 8 + timeBytes;
        // Takes everything up to the end of the file. Comparing its size with the length in the
        // tag then also shows that nothing follows the record.
        const std::string record = bytes.substr(tagAt + static_cast<size_t>(c.tagSize));
        const unsigned first = getWord(bytes, tagAt);
        // The short form has ten bits of tag and six of length, so it ends at 63 bytes. A name of
        // 60 already gives 61 + 4 + 2 = 67 without the header copy and needs the 4-byte form. A
        // name of 250 gives at least 257, too much for a one-byte length, and needs the 5-byte
        // form.
        if (c.tagSize == 2) {
            EXPECT_EQ(first >> 6, 14u);
            EXPECT_EQ(first & 0x3F, record.size());
        } else {
            EXPECT_EQ(first, c.tagSize == 4 ? 0xFFC0u : 0xFFD0u);
            EXPECT_EQ(static_cast<unsigned char>(bytes[tagAt + 2]), 3u);
            EXPECT_EQ(c.tagSize == 4 ? static_cast<unsigned char>(bytes[tagAt + 3]) : getWord(bytes, tagAt + 3),
                      record.size());
        }
        EXPECT_EQ(record.substr(0, 4), "\xFE\xFE\xFE\xFE");
        // The header copy carries the member's final attribute-data length.
        const unsigned hdrFlags = getWord(record, 4);
        // The width class from bits 12 and 13 of the header copy. It cannot be 0, because the
        // attribute length is not 0 for a member with a recovery record.
        const unsigned sizeClass = (hdrFlags >> 12) & 3;
        ASSERT_NE(sizeClass, 0u);
        // The flags lie at 4 and 5 and the directory number at 6, so the attribute length starts
        // at 7, as a byte in class 1 and as a word in class 2. Class 3 would move it to 8, but it
        // does not arise here with the root directory and such short attribute data.
        const unsigned aux = sizeClass == 1 ? static_cast<unsigned char>(record[7]) : getWord(record, 7);
        EXPECT_EQ(aux, member->auxDataLen);
        // Counted from the end: two bytes of CRC, and before them the name with its zero byte.
        const size_t nameAt = record.size() - 2 - c.name.size() - 1;
        EXPECT_EQ(record.substr(nameAt, c.name.size() + 1), c.name + '\0');
        // The CRC covers the header copy and the name, without the four marker bytes in front and
        // its own two bytes at the end, which makes 6 bytes less than the record.
        const uint16_t crc = test::referenceCrc(record.substr(4, record.size() - 6));
        EXPECT_EQ(getWord(record, record.size() - 2), crc);
    }
}

struct OverwriteCase {
    const char *label;
    std::vector<std::string> members;
    // The files present before the extraction, by name and contents. In the same way, expected
    // lists what must be there afterwards, with "new" as the contents of each member.
    std::map<std::string, std::string> existing;
    uint16_t overwrite;
    std::string keys;
    std::map<std::string, std::string> expected;
    // A part of the output to look for. An empty string is found in any output, so it checks
    // nothing.
    std::string shown;
};

TEST_F(Members, OverwriteRules)
{
    // Smart renaming cuts the name at its first dot and counts up from .000 to a free number:
    // FILE.000 is taken, so FILE.001 is used, ARCHIVE.TAR.GZ becomes ARCHIVE.000 and .profile
    // becomes .000. With -OP the first answer, FILE.000, exists as well, and the question comes
    // again until NEW.TXT is free.
    const OverwriteCase cases[] = {
        {"-OA overwrites", {"FILE.TXT"}, {{"FILE.TXT", "old"}}, OVERWRITE_ALL, "", {{"FILE.TXT", "new"}}, ""},
        {"-ON keeps", {"FILE.TXT"}, {{"FILE.TXT", "old"}}, OVERWRITE_NONE, "", {{"FILE.TXT", "old"}},
         "Won't overwrite existing file FILE.TXT\n"},
        {"no answers no", {"FILE.TXT"}, {{"FILE.TXT", "old"}}, 0, "n", {{"FILE.TXT", "old"}},
         "Skipping FILE.TXT\n"},
        {"-OS counts on", {"FILE.TXT"}, {{"FILE.TXT", "old"}, {"FILE.000", "older"}}, OVERWRITE_SMART, "",
         {{"FILE.TXT", "old"}, {"FILE.000", "older"}, {"FILE.001", "new"}}, "Extracting FILE.TXT as FILE.001"},
        {"-OS at the first dot", {"ARCHIVE.TAR.GZ"}, {{"ARCHIVE.TAR.GZ", "old"}}, OVERWRITE_SMART, "",
         {{"ARCHIVE.TAR.GZ", "old"}, {"ARCHIVE.000", "new"}}, "as ARCHIVE.000"},
        {"-OS of a dot-file", {".profile"}, {{".profile", "old"}}, OVERWRITE_SMART, "",
         {{".profile", "old"}, {".000", "new"}}, "Extracting .profile as .000"},
        {"-OP asks again while the name is taken", {"FILE.TXT"}, {{"FILE.TXT", "old"}, {"FILE.000", "older"}},
         OVERWRITE_PROMPT, "FILE.000\nNEW.TXT\n",
         {{"FILE.TXT", "old"}, {"FILE.000", "older"}, {"NEW.TXT", "new"}}, "FILE.000 already exists"},
        // The answer holds for the rest of the run: it comes last.
        {"a answers all", {"FILE.TXT", "MORE.TXT"}, {{"FILE.TXT", "old"}, {"MORE.TXT", "old"}}, 0, "a",
         {{"FILE.TXT", "new"}, {"MORE.TXT", "new"}}, "FILE.TXT already exists - overwrite [y/n/a] A"},
    };
    for (const OverwriteCase &c : cases) {
        SCOPED_TRACE(c.label);
        beginArchive();
        for (const std::string &name : c.members)
            addMember(name, "new");
        endArchive();
        // A new directory for each case, since files left by the one before would count as
        // existing.
        test::TempDir target;
        for (const auto &[name, contents] : c.existing)
            target.write(name, contents);
        test::ChangeDir into(target.path());
        options.overwriteFlags = c.overwrite;
        test::RunResult run;
        {
            test::StdinKeys keys(c.keys);
            run = runMembers('X');
        }
        EXPECT_EQ(run.exitLevel, -1) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        for (const auto &[name, contents] : c.expected)
            EXPECT_EQ(test::readFile(target.file(name)), contents) << name;
    }
}

TEST_F(Members, DamagedMembersDoNotDerailTheNext)
{
    // Damages one packed and one stored member in different ways, each followed by a sound one.
    // The sound ones must come back complete, and the warning must be given for the damaged ones
    // alone.
    const std::string one = someText(5000);
    const std::string two = randomBytes(3000) + someText(9000);
    const std::string three = someText(7000).substr(100);
    beginArchive();
    addMember("ONE.TXT", one);
    const FILEHDR *flipped = addMember("TWO.DAT", two);
    addMember("THREE.TXT", three);
    FILEHDR *cut = addMember("FOUR.TXT", someText(3000), FLAG_STORE_ONLY);
    addMember("FIVE.TXT", "a short stored member");
    endArchive();
    // The flipped byte is meant to hit packed data. Were the member stored, the test would cover
    // something else without failing.
    ASSERT_EQ(flipped->hdrFlags & HDR_METHOD, 0x040);
    std::string bytes = archiveBytes();
    // The 4 skips the magic, since dataOffset does not count it. A third of the way in lies well
    // inside the packed data, and the exclusive-or with 0x5A is certain to change the byte.
    bytes[4 + flipped->dataOffset + flipped->dataLength / 3] ^= 0x5A;
    dir.write("ARC.qrn", bytes);
    // A damaged header: the member's data seems shorter than it is.
    cut->dataLength -= 7;

    test::ChangeDir into(out.path());
    test::RunResult run = runMembers('X');
    EXPECT_EQ(run.exitLevel, -1) << run.output;
    EXPECT_EQ(test::readFile(out.file("ONE.TXT")), one);
    EXPECT_EQ(test::readFile(out.file("THREE.TXT")), three);
    EXPECT_EQ(test::readFile(out.file("FIVE.TXT")), "a short stored member");
    const std::string warning = "\nWarning: File may be corrupt";
    for (const char *name : {"TWO.DAT", "FOUR.TXT"}) {
        const size_t at = run.output.find(name);
        ASSERT_NE(at, std::string::npos) << run.output;
        // The warning begins with a line feed. If the first one found after the member's name is
        // at the place where the warning is found, no other output line stands between the two.
        EXPECT_EQ(run.output.find(warning, at), run.output.find('\n', at)) << name << run.output;
    }

    run = runMembers('T');
    size_t tested = 0;
    for (size_t at = run.output.find("File tested OK"); at != std::string::npos;
         at = run.output.find("File tested OK", at + 1))
        ++tested;
    // Of the five members, ONE.TXT, THREE.TXT and FIVE.TXT are sound.
    EXPECT_EQ(tested, 3u) << run.output;
}

TEST_F(Members, TimesAndAttributesRestored)
{
    beginArchive();
    FILEHDR *member = addMember("READ.ME", someText(300), FLAG_ATTRIBUTES);
    // Two time records, the UNIX mode record, the owner and the exact times.
    const size_t ownerBytes =
        4 + 8 + std::strlen(getpwuid(getuid())->pw_name) + 1 + std::strlen(getgrgid(getgid())->gr_name) + 1;
    // The time records and the mode take 6 + 6 + 4 = 16 bytes and the exact times 4 + 24 = 28. No
    // packed check is counted, as FLAG_ERROR_RECOVER is not given.
    EXPECT_EQ(member->auxDataLen, 16u + ownerBytes + 28);
    // A UNIX attribute record (mode 0444) and an extended attribute this
    // build passes over.
    member->auxDataLen += static_cast<uint32_t>(writeTag(streams.out, 1, 0, 2, 2) + 2);
    // Written straight to the output behind the attribute data addData made, with the header's
    // length raised by tag header and contents to match. The extracted file has to end up with
    // this mode.
    streams.out.putWord(0444);
    member->auxDataLen += static_cast<uint32_t>(writeTag(streams.out, TAG_OS2_EA, 0, 3, 3) + 3);
    for (char c : std::string("EA!"))
        streams.out.putByte(c);
    FILEHDR *after = addMember("AFTER.TXT", "behind the attributes");
    // Sets the offset from the raised attribute length, because the records added by hand lie
    // between the two members. AFTER.TXT coming back whole shows that the unknown attribute was
    // passed over by its length.
    after->dataOffset = member->dataOffset + member->dataLength + member->auxDataLen;
    endArchive();

    test::ChangeDir into(out.path());
    options.flags = FLAG_ATTRIBUTES | FLAG_STEALTH;
    test::RunResult run = runMembers('X');
    EXPECT_EQ(run.exitLevel, -1) << run.output;
    struct stat status;
    ASSERT_EQ(::stat(out.file("READ.ME").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_EQ(static_cast<uint32_t>(getFileTime(out.file("READ.ME"))), member->fileTime);
    // The access time is allowed two seconds of difference, while the modification time has to
    // match the header exactly.
    EXPECT_NEAR(static_cast<double>(status.st_atime), static_cast<double>(OLD_TIMES.actime), 2.0);
    EXPECT_EQ(test::readFile(out.file("AFTER.TXT")), "behind the attributes");

    // With -T the file keeps the time of its extraction.
    options.flags = FLAG_TOUCH | FLAG_STEALTH;
    // Both files are still there from the first extraction and would otherwise raise a question.
    options.overwriteFlags = OVERWRITE_ALL;
    run = runMembers('X');
    EXPECT_EQ(run.exitLevel, -1) << run.output;
    EXPECT_GT(getFileTime(out.file("AFTER.TXT")), static_cast<int32_t>(after->fileTime));
}

TEST_F(Members, TestAndShow)
{
    const std::string unixText = "line one\nline two\n" + someText(100);
    beginArchive();
    FILEHDR *text = addMember("UNIX.TXT", unixText);
    // Replaces the system number with 1, which the smart translation below treats as UNIX.
    text->hdrFlags = static_cast<uint16_t>((text->hdrFlags & ~HDR_SYSTEM) | 1);
    FILEHDR *locked = addMember("LOCKED.DAT", std::string(60, 'x'));
    // One byte is enough, because the count bits in 0x40 are zero and no further bytes are
    // announced. It comes from hmalloc like the tree's own memory, as the member belongs to the
    // tree, which TearDown releases.
    locked->extraInfo = static_cast<uint8_t *>(hmalloc(1));
    locked->extraInfo[0] = 0x40;
    FILEHDR *unknown = addMember("NEWER.DAT", "made by a later method");
    // The contents are short enough to be stored, so the method bits were 0 and now hold a value
    // the archiver has to refuse. It must still find LAST.TXT behind this member.
    unknown->hdrFlags |= 0x0080;
    addMember("LAST.TXT", "the last member");
    endArchive();

    // T writes nothing, changes no file and goes on after skipped members.
    test::ChangeDir into(out.path());
    out.write("LAST.TXT", "kept");
    ::utime(out.file("LAST.TXT").c_str(), &OLD_TIMES);
    test::RunResult run = runMembers('T');
    EXPECT_EQ(run.exitLevel, -1) << run.output;
    EXPECT_NE(run.output.find("Data is encrypted - skipping LOCKED.DAT"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Unknown archiving method - skipping NEWER.DAT"), std::string::npos);
    EXPECT_NE(run.output.find("Extracting LAST.TXT         \n\tFile tested OK"), std::string::npos);
    EXPECT_EQ(run.output.find("line one"), std::string::npos);
    EXPECT_EQ(test::readFile(out.file("LAST.TXT")), "kept");
    // Both files were given the same old times, so testing must have left the one in the output
    // directory untouched.
    EXPECT_EQ(getFileTime(out.file("LAST.TXT")), getFileTime(source.file("LAST.TXT")));
    EXPECT_FALSE(std::ifstream(out.file("UNIX.TXT")).good());

    // P shows the bytes as they are, and with -X in the host's line ends:
    // UNIX text has them already.
    struct ShowCase {
        uint16_t translation;
        std::string shown;
    };
    for (const ShowCase &c : {ShowCase{0, "line one\nline two\n"},
                              ShowCase{XLATE_SMART, "line one\nline two\n"}}) {
        options.flags = 0;
        options.translation.kinds = c.translation;
        // Keys are ready in case the display should pause, so that a wrong prompt fails the check
        // for it below and does not leave the test without input.
        test::StdinKeys keys("    ");
        run = runMembers('P');
        EXPECT_EQ(run.exitLevel, -1) << run.output;
        EXPECT_NE(run.output.find("Extracting UNIX.TXT         \n" + c.shown), std::string::npos) << run.output;
        // Into a file the members follow each other unasked.
        EXPECT_NE(run.output.find("the last member\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Hit a key..."), std::string::npos) << run.output;
    }
}

// Smart translation gives each system's text members what they need to
// become Linux text.
TEST_F(Members, SmartTranslationBySystem)
{
    // The system number goes into the header's system bits and decides the translation. Systems 1,
    // 2 and 4 stay as they are, even with a carriage return or 0x1A in the text. System 3 turns
    // carriage returns into line feeds. For 0, 5 and 8 the pair becomes one line feed and a lone
    // carriage return stays. System 9 drops the high bit, so C1 is A, and 91 02 stands for two
    // spaces.
    const struct {
        const char *name;
        int system;
        std::string stored, extracted;
    } cases[] = {
        {"UNIX.TXT", 1, "a\r\nb\n\x1a", "a\r\nb\n\x1a"},
        {"AMIGA.TXT", 2, "a\nb\n", "a\nb\n"},
        {"ARC.TXT", 4, "a\nb\n", "a\nb\n"},
        {"MAC.TXT", 3, "a\rb\r\x1a", "a\nb\n"},
        {"PRIME.TXT", 9, "\xC1\x8A\x91\x02\xC2\x8A", "A\n  B\n"},
        {"DOS.TXT", 0, "a\r\nb\r\n\x1a", "a\nb\n"},
        {"OS2.TXT", 5, "a\r\nb\rc\r\n", "a\nb\rc\n"},
        {"VMS.TXT", 8, "a\r\nb", "a\nb"},
    };
    beginArchive();
    for (const auto &c : cases) {
        FILEHDR *member = addMember(c.name, c.stored);
        // The text mark is forced, because translation depends on it and these short samples need
        // not be recognised as text when they are added.
        member->hdrFlags = static_cast<uint16_t>((member->hdrFlags & ~HDR_SYSTEM) | c.system | HDR_TEXT);
    }
    FILEHDR *binary = addMember("DATA.BIN", "a\r\nb\r\n");
    // The contents look like text and the system is 0, whose line ends would be changed. With the
    // text mark cleared by hand the bytes must come through as they are.
    binary->hdrFlags = static_cast<uint16_t>((binary->hdrFlags & ~HDR_SYSTEM & ~HDR_TEXT) | 0);
    endArchive();

    test::ChangeDir into(out.path());
    options.flags = FLAG_STEALTH;
    options.translation.kinds = XLATE_SMART;
    test::RunResult run = runMembers('X');
    EXPECT_EQ(run.exitLevel, -1) << run.output;
    for (const auto &c : cases)
        EXPECT_EQ(test::readFile(out.file(c.name)), c.extracted) << c.name;
    EXPECT_EQ(test::readFile(out.file("DATA.BIN")), "a\r\nb\r\n") << "not text";
}

TEST_F(Members, MoveDataAcrossBufferBoundaries)
{
    const std::string data = randomBytes(50000, 11);
    const int in = ::open(dir.write("IN.DAT", data).c_str(), O_RDONLY);
    ASSERT_NE(in, -1);
    streams.in.use(in);
    // Moves the descriptor before the stream has read anything, so the copy starts at byte 1000
    // and not at the beginning of the file.
    ASSERT_EQ(::lseek(in, 1000, SEEK_SET), 1000);
    streams.out.use(::open(dir.file("OUT.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    streams.out.reset();
    // Bytes already waiting in the output buffer, so that the copied data does not start at a
    // buffer boundary and has to be joined behind them.
    const std::string prefix(10000, 'P');
    for (char c : prefix)
        streams.out.putByte(c);
    test::RunResult run = test::runCaptured([&] {
        archiver.moveData(40000);
        // A count of zero moves nothing and must not disturb the position: the two other calls
        // together copy bytes 1000 to 45999 without a gap.
        archiver.moveData(0);
        archiver.moveData(5000);
        // A single byte after the copies shows that ordinary output goes on right behind them.
        streams.out.putByte('E');
        streams.out.flush();
    });
    EXPECT_EQ(run.exitLevel, -1);
    EXPECT_EQ(test::readFile(dir.file("OUT.DAT")), prefix + data.substr(1000, 45000) + "E");

    // The input ending before the count is a file error.
    run = test::runCaptured([&] { archiver.moveData(10000); });
    // Of the 50000 bytes, 46000 are used up, so the request for 10000 finds 4000 and ends with
    // exit level 10.
    EXPECT_EQ(run.exitLevel, 10);
}

}  // namespace
}  // namespace quirn
