// The directory tree in memory: the name table, members and directories,
// sorting, path lookup, subtree selection, numbering and the limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "arcdir/arcdir.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/options.h"
#include "testutil.h"

namespace quirn {
namespace {

// Holds a tree with the objects it depends on. The members are declared in the order they need
// each other: in takes crc, and tree takes options and in. The tree looks at options when it is
// called, so a test may change them after construction. The fixture's name hides the class under
// test, hence the qualified quirn::ArcDir.
class ArcDir : public ::testing::Test {
protected:
    // Adds a member with a name, as the adding code does.
    FILEHDR *addMember(const char *name, int dirIndex = 0, uint32_t dataLength = 10,
                       uint16_t fileType = 0)
    {
        // A name given as text goes in before its header; a name read from the archive goes the
        // other way round, header first. The result is true for a duplicate, so a test that adds
        // the same name, directory and type twice through this helper fails here.
        EXPECT_FALSE(tree.addFileName(static_cast<uint16_t>(dirIndex), fileType, name)) << name;
        FILEHEADER header{1000, dataLength, dataLength, 0, static_cast<uint16_t>(dirIndex), 5};
        tree.addFileHeader(header, fileType, 0, 0);
        return tree.fileHdrCurrPtr;
    }
    // Adds a directory below the given one and returns its index.
    int addDir(const char *name, int parent)
    {
        // A new directory goes below the current one and becomes current itself, which is why
        // currEntry is its index afterwards.
        tree.setArchiveCwd(parent);
        tree.addDirName(name, 2000);
        return tree.currEntry;
    }
    // Puts the bytes in a file and sets the input stream at their start, ready for addFileName
    // with a null name to read from.
    void openInput(const std::string &contents)
    {
        int fd = ::open(dir.write("in", contents).c_str(), O_RDONLY);
        ASSERT_NE(fd, -1);
        in.own(fd);
        in.reset();
    }
    std::vector<std::string> memberNames(int dirIndex)
    {
        // The walk uses the tree's own cursor, so calling this moves what currFileEntry returns.
        std::vector<std::string> names;
        for (FILEHDR *m = tree.getFirstFileEntry(dirIndex); m != nullptr; m = tree.getNextFileEntry())
            names.push_back(m->memberName);
        return names;
    }

    test::TempDir dir;
    Options options;
    Crc16 crc;
    InStream in{crc};
    quirn::ArcDir tree{options, in};
};

TEST_F(ArcDir, NameTableFindsDuplicatesByNameDirectoryAndType)
{
    int sub = addDir("sub", 0);
    struct Case {
        int dirIndex;
        uint16_t type;
        const char *name;
        bool result;
    };
    // The order matters, as each case meets the names the earlier ones left in the table. The
    // first readme is new, the second is a duplicate, and type 2 or another directory makes it new
    // again; the last case finds the entry made by the third. Without the lowercase flag, README
    // is a different name.
    const Case cases[] = {
        {0, 0, "readme", false},   {0, 0, "readme", true}, {0, 2, "readme", false},
        {sub, 0, "readme", false}, {sub, 0, "readme", true}, {0, 0, "README", false},
        {0, 0, "readme2", false},  {0, 2, "readme", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tree.addFileName(static_cast<uint16_t>(c.dirIndex), c.type, c.name), c.result)
            << c.name << " in " << c.dirIndex << " type " << c.type;
}

TEST_F(ArcDir, LowercaseFoldsNames)
{
    options.sysSpecFlags = SYS_LOWERCASE;
    EXPECT_FALSE(tree.addFileName(0, 0, "MixedCase.TXT"));
    EXPECT_TRUE(tree.addFileName(0, 0, "mixedcase.txt"));
    EXPECT_TRUE(tree.addFileName(0, 0, "MIXEDCASE.txt"));
    // The last spelling offered was a duplicate in mixed case, yet the header added after it bears
    // the folded name.
    FILEHEADER header{};
    tree.addFileHeader(header, 0, 0, 0);
    EXPECT_STREQ(tree.fileHdrCurrPtr->memberName, "mixedcase.txt");
    tree.addDirName("SubDir", 0);
    EXPECT_STREQ(tree.getDirName(tree.currEntry), "subdir");
}

TEST_F(ArcDir, DeleteLastFileNameWithdrawsTheName)
{
    EXPECT_FALSE(tree.addFileName(0, 0, "one"));
    // Withdrawing must remove the name from the lookup as well: the next add finds it new, and the
    // one after that finds it again, so the table still works.
    tree.deleteLastFileName();
    EXPECT_FALSE(tree.addFileName(0, 0, "one"));
    EXPECT_TRUE(tree.addFileName(0, 0, "one"));
}

TEST_F(ArcDir, NamesReadFromTheArchive)
{
    struct Case {
        std::string bytes;
        bool wide;
        bool corrupted;
        std::string name;  // as bytes, for byte names
    };
    // The limits count characters or units without the terminator, so the longest legal name takes
    // MAX_NAME_CHARS + 1 bytes, or MAX_NAME_UNITS * 2 + 2 bytes when wide.
    std::string longest(MAX_NAME_CHARS, 'a');
    std::string tooLong(MAX_NAME_CHARS + 1, 'a');
    std::string wideLongest, wideTooLong;
    for (int i = 0; i < MAX_NAME_UNITS; i++)
        wideLongest += std::string("\x01\x41", 2);
    wideTooLong = wideLongest + std::string("\x01\x41", 2);
    // A name is corrupt when it passes the limit or when the input ends before its terminator. The
    // last case has half a terminator: a wide name needs two zero bytes, and one is there. Strings
    // with zero bytes inside are built with an explicit length, as they would otherwise stop at
    // the first.
    const Case cases[] = {
        {std::string("abc\0", 4), false, false, "abc"},
        {longest + std::string(1, '\0'), false, false, longest},
        {tooLong + std::string(1, '\0'), false, true, ""},
        {"abc", false, true, ""},
        {std::string("\0a\0b\0\0", 6), true, false, ""},
        {wideLongest + std::string(2, '\0'), true, false, ""},
        {wideTooLong + std::string(2, '\0'), true, true, ""},
        {std::string("\0a\0", 3), true, true, ""},
    };
    for (const auto &c : cases) {
        // Clears the corruption mark too; without that, the valid wide name after the unterminated
        // abc would fail.
        tree.reset();
        FILEHEADER header{};
        // The header must exist before the name is read, because its extra byte tells whether the
        // name is made of bytes or of two-byte units.
        tree.addFileHeader(header, 0, c.wide ? EXTRA_WIDENAME : 0, 0);
        openInput(c.bytes);
        tree.addFileName(0, 0, nullptr);
        EXPECT_EQ(tree.arcdirCorrupted, c.corrupted) << c.bytes.size() << " bytes";
        if (!c.corrupted && !c.wide) {
            EXPECT_EQ(std::string(tree.fileHdrCurrPtr->memberName), c.name);
        }
        if (c.corrupted) {
            // A corrupt name leaves an empty string on the member, not the part read so far.
            EXPECT_STREQ(tree.fileHdrCurrPtr->memberName, "");
        }
        // Releases this case's descriptor before the next openInput hands over another.
        in.close();
    }
}

TEST_F(ArcDir, WideNamesKeepTheirUnits)
{
    FILEHEADER header{};
    tree.addFileHeader(header, 0, EXTRA_WIDENAME, 0);
    openInput(std::string("\x30\x42\x00\x61\x00\x00", 6));
    EXPECT_FALSE(tree.addFileName(0, 0, nullptr));
    // The archive holds each unit high byte first, while memory holds it as a native number: the
    // bytes 30 42 become 0x3042. A wide name shares the memberName pointer with byte names, so it
    // must be read through a cast.
    const auto *units = reinterpret_cast<const uint16_t *>(tree.fileHdrCurrPtr->memberName);
    EXPECT_EQ(units[0], 0x3042);
    EXPECT_EQ(units[1], 0x0061);
    EXPECT_EQ(units[2], 0);
}

TEST_F(ArcDir, DuplicateNamesFromTheArchiveStillNameTheirMembers)
{
    openInput(std::string("same\0same\0", 10));
    FILEHEADER header{};
    tree.addFileHeader(header, 0, 0, 0);
    EXPECT_FALSE(tree.addFileName(0, 0, nullptr));
    tree.addFileHeader(header, 0, 0, 0);
    EXPECT_TRUE(tree.addFileName(0, 0, nullptr));
    EXPECT_STREQ(tree.fileHdrStartPtr->memberName, "same");
    EXPECT_STREQ(tree.fileHdrCurrPtr->memberName, "same");
    // The two members have equal text at different addresses: the second is reported as a
    // duplicate but does not borrow the first one's name.
    EXPECT_NE(tree.fileHdrStartPtr->memberName, tree.fileHdrCurrPtr->memberName);
}

TEST_F(ArcDir, MembersAccumulateOffsetsAndLandInTheirDirectories)
{
    int sub = addDir("sub", 0);
    FILEHDR *a = addMember("a", 0, 100);
    FILEHEADER header{0, 5, 5, 7, static_cast<uint16_t>(sub), 5};
    tree.addFileName(static_cast<uint16_t>(sub), 0, "b");
    // The link id counts only when the extra byte has EXTRA_LINKID: b keeps 0x1234, while the
    // stray header below, with an extra byte of 0, ends with link id 0.
    tree.addFileHeader(header, 0, EXTRA_LINKID | 2, 0x1234);
    FILEHDR *b = tree.fileHdrCurrPtr;
    EXPECT_EQ(a->dataOffset, 0u);
    EXPECT_EQ(b->dataOffset, 100u);
    // Offsets run on over the whole archive, not per directory: a takes 0 to 99, then b takes 5
    // bytes of data and 7 of auxiliary data, so the total is 100 + 5 + 7 = 112.
    EXPECT_EQ(tree.getCoprDataLength(), 112u);
    EXPECT_EQ(b->linkID, 0x1234);
    ASSERT_NE(b->extraInfo, nullptr);
    EXPECT_EQ(b->extraInfo[0], EXTRA_LINKID | 2);
    EXPECT_EQ(memberNames(sub), std::vector<std::string>{"b"});
    EXPECT_FALSE(tree.arcdirCorrupted);

    // Directory 9 does not exist here. The member is kept, but moved to the root, and the archive
    // is marked corrupt.
    FILEHEADER stray{0, 0, 0, 0, 9, 5};
    tree.addFileHeader(stray, 0, 0, 0x5555);
    EXPECT_EQ(tree.fileHdrCurrPtr->dirIndex, 0);
    EXPECT_EQ(tree.fileHdrCurrPtr->linkID, 0);
    EXPECT_TRUE(tree.arcdirCorrupted);
    EXPECT_EQ(memberNames(0).size(), 2u);

    tree.deleteFileHeader(a);
    // The test moves the head of the overall list itself, as a was its first member; the check
    // then sees that the root's own chain has lost a and kept the stray.
    tree.fileHdrStartPtr = b;
    EXPECT_EQ(memberNames(0).size(), 1u);
}

TEST_F(ArcDir, HeaderSizes)
{
    struct Case {
        FILEHEADER header;
        uint8_t extraByte;
        int size;
    };
    // The smallest header takes 10 bytes. A length of 65536 adds 2, wherever it stands. Directory
    // and auxiliary length add nothing when both are 0, 2 when both fit a byte, 3 for auxiliary
    // length 256 with directory 1, and 6 once the directory reaches 256 or the auxiliary length
    // 65536. A file type adds 2, and extra information 1 or more.
    const Case cases[] = {
        {{0, 65535, 10, 0, 0, 5}, 0, 10},
        {{0, 65536, 10, 0, 0, 5}, 0, 12},
        {{0, 10, 65536, 0, 0, 5}, 0, 12},
        {{0, 10, 10, 200, 255, 5}, 0, 12},
        {{0, 10, 10, 200, 256, 5}, 0, 16},
        {{0, 10, 10, 256, 1, 5}, 0, 13},
        {{0, 10, 10, 65536, 1, 5}, 0, 16},
        {{0, 10, 10, 0, 0, 5 | HDR_FILETYPE}, 0, 12},
        {{0, 10, 10, 0, 0, 5 | HDR_EXTRAINFO}, 0x40, 11},
        {{0, 10, 10, 0, 0, 5 | HDR_EXTRAINFO}, EXTRA_LINKID | 3, 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(computeHeaderSize(c.header, c.extraByte), c.size)
            << "fileLen " << c.header.fileLen << " dir " << c.header.dirIndex << " aux "
            << c.header.auxDataLen;
    // The directory comes first here and the auxiliary length second, the reverse of their order
    // in the header.
    EXPECT_EQ(getSizeClass(255, 200), 1);
    EXPECT_EQ(getSizeClass(256, 200), 3);
    EXPECT_EQ(getSizeClass(0, 0), 0);
}

TEST_F(ArcDir, SortFilesByByteOrderEqualNamesReversed)
{
    addMember("beta");
    addMember("Zeta");
    FILEHDR *first = addMember("alpha", 0, 10, 0);
    // The other file type lets a second alpha into the same directory without being a duplicate.
    addMember("alpha", 0, 10, 2);
    FILEHDR *second = tree.fileHdrCurrPtr;
    addMember("Alpha");
    addMember("gamma");
    tree.sortFiles(0);
    EXPECT_EQ(memberNames(0),
              (std::vector<std::string>{"Alpha", "Zeta", "alpha", "alpha", "beta", "gamma"}));
    // Alpha and Zeta come first, since capitals have lower byte values, so the third entry is the
    // first of the two equal names: the one added later.
    FILEHDR *third = tree.getFirstFileEntry(0)->nextFile->nextFile;
    EXPECT_EQ(third, second);
    EXPECT_EQ(third->nextFile, first);
    // The backward links are rebuilt too.
    std::vector<std::string> backwards;
    for (FILEHDR *m = tree.dirHdr(0)->lastMember; m != nullptr; m = m->prevFile)
        backwards.push_back(m->memberName);
    EXPECT_EQ(backwards,
              (std::vector<std::string>{"gamma", "beta", "alpha", "alpha", "Zeta", "Alpha"}));
}

TEST_F(ArcDir, MatchPath)
{
    int docs = addDir("docs", 0);
    int manual = addDir("manual", docs);
    addDir("src", 0);
    using Match = quirn::ArcDir::PathMatch;
    constexpr Match none = Match::none, leading = Match::leading, whole = Match::whole;
    struct Case {
        const char *path;
        Match result;
        int index;
    };
    // Components must match whole and in the same case: doc and docsx do not match docs. A path
    // that fails further down gives leading and the deepest directory reached, so docs/other gives
    // docs. An empty path or a lone slash is the root.
    const Case cases[] = {
        {"", whole, 0},          {"/", whole, 0},
        {"docs", whole, docs},   {"/docs", whole, docs},
        {"docs/manual", whole, manual}, {"docs/other", leading, docs},
        {"DOCS/manual", none, 0},      {"docs/Manual", leading, docs},
        {"docs/manual/deeper", leading, manual}, {"other/manual", none, 0},
        {"doc", none, 0},       {"docsx", none, 0},
    };
    for (const auto &c : cases) {
        // Starting from -1 shows that the index is written even when nothing matches, where 0 is
        // expected.
        int index = -1;
        EXPECT_EQ(tree.matchPath(c.path, static_cast<int>(strlen(c.path)), index), c.result) << c.path;
        EXPECT_EQ(index, c.index) << c.path;
    }
    int index = -1;
    // The length bounds the path: with 4, what is compared is docs, though the string goes on.
    EXPECT_EQ(tree.matchPath("docs/manual", 4, index), whole);
    EXPECT_EQ(index, docs);
}

TEST_F(ArcDir, SelectDirMarksTheWholeSubtree)
{
    int a = addDir("a", 0);
    int b = addDir("b", a);
    int c = addDir("c", b);
    int d = addDir("d", 0);
    FILEHDR *inA = addMember("x", a);
    FILEHDR *inC = addMember("y", c);
    FILEHDR *inD = addMember("z", d);
    FILEHDR *inRoot = addMember("r", 0);
    // Puts the member cursor on the root's file, so that the check of currFileEntry below shows
    // that marking a subtree leaves the cursor where it was.
    tree.getFirstFileEntry(0);
    tree.selectDirNo(a, Selection::selected);
    for (int index : {a, b, c})
        EXPECT_TRUE(tree.getDirTaggedStatus(index)) << index;
    EXPECT_FALSE(tree.getDirTaggedStatus(d));
    EXPECT_EQ(inA->tagged, Selection::selected);
    EXPECT_EQ(inC->tagged, Selection::selected);
    EXPECT_EQ(inD->tagged, Selection::none);
    EXPECT_EQ(inRoot->tagged, Selection::none);
    EXPECT_EQ(tree.currFileEntry(), inRoot);

    // Clears the first marks, so that what is found below comes from selectDirNoContents alone.
    tree.selectDirNo(a, Selection::none);
    FILEHDR *inB = addMember("w", b);
    // Marks one level: a's own members and its direct subdirectory b, but neither a itself nor
    // what lies inside b.
    tree.selectDirNoContents(a, Selection::selected);
    EXPECT_FALSE(tree.getDirTaggedStatus(a));
    EXPECT_EQ(inA->tagged, Selection::selected);
    EXPECT_TRUE(tree.getDirTaggedStatus(b));
    EXPECT_EQ(inB->tagged, Selection::none);
    EXPECT_FALSE(tree.getDirTaggedStatus(c));
}

TEST_F(ArcDir, FixEverythingNumbersInPreOrder)
{
    int a = addDir("a", 0);
    int b = addDir("b", 0);
    int c = addDir("c", a);  // added after b, written before it
    addMember("inC", c);
    tree.fixEverything();
    ASSERT_EQ(tree.getWrittenDirCount(), 4);
    std::vector<std::string> order;
    // Starts at 1 because number 0 is the root, which the count of 4 includes.
    for (int k = 1; k < 4; k++)
        order.push_back(tree.getWrittenDir(k)->dirName);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(tree.getWrittenNumber(a), 1);
    EXPECT_EQ(tree.getWrittenNumber(c), 2);
    EXPECT_EQ(tree.getWrittenNumber(b), 3);
    // The tree itself is unchanged.
    EXPECT_EQ(tree.getParent(c), a);
    // Written numbers are kept apart from the indexes in memory: the member still names c by its
    // index 3, although c is written as number 2.
    EXPECT_EQ(tree.fileHdrCurrPtr->dirIndex, c);

    // Makes the written numbers equal the indexes again, so number 2 is b once more.
    tree.keepDirNumbers();
    EXPECT_EQ(tree.getWrittenDir(2)->dirIndex, b);
    EXPECT_EQ(tree.getWrittenNumber(c), c);
}

TEST_F(ArcDir, NestingLimit)
{
    int parent = 0;
    // Nests MAX_DIR_LEVELS directories below the root, the deepest chain that both walks accept.
    for (int level = 1; level <= MAX_DIR_LEVELS; level++)
        parent = addDir("n", parent);
    EXPECT_EQ(test::runCaptured([this] { tree.fixEverything(); }).exitLevel, -1);
    EXPECT_EQ(test::runCaptured([this] { tree.selectDirNo(0, Selection::selected); }).exitLevel, -1);
    // One level more ends both walks with exit level 102. Depth counts from where a walk starts,
    // so the walk from index 2 still succeeds in the same tree.
    addDir("n", parent);
    auto result = test::runCaptured([this] { tree.fixEverything(); });
    EXPECT_EQ(result.exitLevel, 102);
    EXPECT_NE(result.output.find("Too many levels of directory nesting"), std::string::npos);
    EXPECT_EQ(test::runCaptured([this] { tree.selectDirNo(0, Selection::selected); }).exitLevel, 102);
    // A shallower subtree of the same tree can still be walked.
    EXPECT_EQ(test::runCaptured([this] { tree.selectDirNo(2, Selection::selected); }).exitLevel, -1);
}

TEST_F(ArcDir, DirectoryLimit)
{
    // The root already has slot 0, so the loop starts at 1 and adds 65,535 directories, up to
    // index 65535. They share one name: addDirName does not merge equal names.
    for (int i = 1; i < MAX_DIRS; i++)
        addDir("d", 0);
    EXPECT_EQ(tree.lastEntry(), MAX_DIRS - 1);
    EXPECT_EQ(tree.lastEntry(), 65535);
    // The full table is named for what it is, not taken for memory.
    auto result = test::runCaptured([this] { tree.addDirName("one too many", 0); });
    EXPECT_EQ(result.exitLevel, 13);
    EXPECT_NE(result.output.find("Too many directories for one archive (the format holds 65,535)"),
              std::string::npos)
        << result.output;
}

TEST_F(ArcDir, DirectoryWalks)
{
    int a = addDir("a", 0);
    int b = addDir("b", a);
    int c = addDir("c", 0);
    std::vector<int> listed;
    // This walk goes by index over the whole table, root included; the one after it follows just
    // the direct children, so b, which lies below a, is missing there.
    for (int index = tree.getFirstDir(); index != DIR_END; index = tree.getNextDir())
        listed.push_back(index);
    EXPECT_EQ(listed, (std::vector<int>{0, a, b, c}));
    std::vector<int> children;
    for (DIRHDR *d = tree.getFirstDirEntry(0); d != nullptr; d = tree.getNextDirEntry())
        children.push_back(d->dirIndex);
    EXPECT_EQ(children, (std::vector<int>{a, c}));
    tree.setArchiveCwd(b);
    tree.popDir();
    EXPECT_EQ(tree.currEntry, a);
    // An index beyond the table gives the root as parent and an empty name.
    EXPECT_EQ(tree.getParent(9999), 0);
    EXPECT_STREQ(tree.getDirName(9999), "");
}

TEST_F(ArcDir, SetArcdirStateCutsBackToTheSavedExtent)
{
    int a = addDir("a", 0);
    FILEHDR *kept = addMember("kept", a, 50);
    FILEHDR *savedMember;
    int savedDir;
    // The saved state is a position: the last member and the last directory at this moment.
    // Restoring it drops what was added later.
    tree.getArcdirState(savedMember, savedDir);
    EXPECT_EQ(savedMember, kept);
    EXPECT_EQ(savedDir, a);

    int added = addDir("added", a);
    // One new member goes into the new directory and one into the old one, because the cut must
    // also repair the member chain of a directory that stays.
    addMember("new1", added);
    addMember("new2", a);
    tree.setArcdirState(savedMember, savedDir);
    EXPECT_EQ(tree.lastEntry(), a);
    EXPECT_EQ(kept->next, nullptr);
    EXPECT_EQ(tree.getCoprDataLength(), 50u);
    EXPECT_EQ(memberNames(a), std::vector<std::string>{"kept"});
    EXPECT_EQ(tree.getFirstDirEntry(a), nullptr);
    EXPECT_FALSE(tree.doFixEverything);
    // A directory made now takes the released slot.
    EXPECT_EQ(addDir("again", 0), added);
}

TEST_F(ArcDir, PartSizes)
{
    // The values are end positions counted from the start, not lengths: part 0 covers 0 to 999 and
    // part 1 covers 1000 to 1999.
    tree.addPartSize(1000);
    tree.addPartSize(2000);
    // Parts count from 0, so this third part has no recorded size; its end comes from endPosition,
    // and getPartSize(2) gives 2500.
    tree.lastPart = 2;
    tree.endPosition = 2500;
    const std::pair<uint32_t, int> numbers[] = {{0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 2}};
    for (auto [position, part] : numbers)
        EXPECT_EQ(tree.getPartNumber(position), part) << position;
    EXPECT_EQ(tree.getPartSize(0), 1000u);
    EXPECT_EQ(tree.getPartSize(1), 2000u);
    EXPECT_EQ(tree.getPartSize(2), 2500u);
}

}  // namespace
}  // namespace quirn
