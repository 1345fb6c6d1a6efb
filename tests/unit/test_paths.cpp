// Archive names become host paths that stay inside the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "arcdir/arcdir.h"
#include "archive/paths.h"
#include "front/runobjects.h"
#include "testutil.h"

namespace quirn {
namespace {

// Builds small archive trees in memory and checks the host paths made from them: directory
// prefixes, Unicode names, neutralised components and the length limit. The member helper lays
// down a directory chain and a file header, and the resulting FILEHDR goes to the path builders.
// Options decide whether stored directories appear and which base path is put in front. The length
// and truncation queries describe the last path built, so they must follow the build they check.
class Paths : public ::testing::Test {
protected:
    void SetUp() override
    {
        objects->dirIO.reset();
        options.flags = FLAG_STORE_DIRS;
        options.destIsHPFS = 1;
    }
    void TearDown() override
    {
        tree.release();
    }
    // A member named name in the directory chain dirs (outermost first).
    FILEHDR *member(std::initializer_list<const char *> dirs, const char *name)
    {
        // Starts again from the top, so that chains from earlier calls do not become parents of
        // this one. The directories must come before the file name, which is filed under the entry
        // they lead to.
        tree.setArchiveCwd(0);
        for (const char *dir : dirs)
            tree.addDirName(dir, 0);
        tree.addFileName(static_cast<uint16_t>(tree.currEntry), 0, name);
        FILEHEADER header{0, 10, 12, 0, static_cast<uint16_t>(tree.currEntry), 5};
        tree.addFileHeader(header, 0, 0, 0);
        return tree.fileHdrCurrPtr;
    }

    std::unique_ptr<RunObjects> objects = std::make_unique<RunObjects>();
    Options &options = objects->options;
    ArcDir &tree = objects->tree;
    // Qualified because inside the fixture plain Paths means the fixture class itself.
    quirn::Paths &paths = objects->paths;
};

TEST_F(Paths, MemberPathsFollowTheirDirectories)
{
    FILEHDR *m = member({"src", "Sub Dir"}, "file.txt");
    EXPECT_STREQ(paths.buildInternalPath(m), "src/Sub Dir/file.txt");
    EXPECT_EQ(paths.internalPathLength(), 20);
    EXPECT_FALSE(paths.isTruncated());
    options.flags = 0;
    EXPECT_STREQ(paths.buildInternalPath(m), "file.txt");
    // The base is prepended as it stands, so it carries its own slash, and basePathLen must be set
    // to match.
    std::strcpy(options.basePath, "OUT/");
    options.basePathLen = 4;
    EXPECT_STREQ(paths.buildExternalPath(m), "OUT/file.txt");
}

// Names in 16-bit Unicode units become the UTF-8 bytes of a Linux name.
TEST_F(Paths, WideNamesBecomeUtf8)
{
    // Units end with a 0. The pair D83D DE00 combines to U+1F600 and takes four bytes, while a
    // lone surrogate or a slash becomes an underscore.
    const struct {
        std::vector<uint16_t> units;
        const char *path;
    } cases[] = {
        {{'r', 0xE9, 's', 'u', 'm', 0xE9, 0}, "r\xC3\xA9sum\xC3\xA9"},
        {{0x65E5, 0x672C, '.', 't', 'x', 't', 0}, "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {{0xD83D, 0xDE00, 0}, "\xF0\x9F\x98\x80"},
        {{'a', 0xDC00, 'b', 0}, "a_b"},
        {{'a', '/', 'b', 0}, "a_b"},
    };
    options.flags = 0;
    for (const auto &c : cases) {
        FILEHDR *m = member({}, "x");
        m->memberName = reinterpret_cast<char *>(const_cast<uint16_t *>(c.units.data()));
        m->extraInfo = static_cast<uint8_t *>(hmalloc(1));
        // memberName is a char pointer either way; this flag is what marks it as 16-bit units.
        m->extraInfo[0] = EXTRA_WIDENAME;
        EXPECT_STREQ(paths.buildInternalPath(m), c.path) << c.path;
    }
}

TEST_F(Paths, NamesThatWouldClimbOutOrBeAbsoluteGetAHarmlessForm)
{
    struct {
        std::initializer_list<const char *> dirs;
        const char *name;
        const char *path;
        // Concerns the member name alone: "/etc" is altered in the last case, yet "passwd" is not,
        // so false is expected.
        bool nameChanged;
    } cases[] = {
        {{".."}, "..", "__/__", true},
        {{"."}, ".", "_/_", true},
        {{""}, "", "_/_", true},
        {{"a/../.."}, "x\\y", "a_.._../x_y", true},
        {{"/etc"}, "passwd", "_etc/passwd", false},
    };
    for (const auto &c : cases) {
        objects->dirIO.reset();
        FILEHDR *m = member(c.dirs, c.name);
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(paths.buildInternalPath(m), c.path);
        EXPECT_EQ(paths.isTruncated(), c.nameChanged);
    }
}

TEST_F(Paths, TooLongPathsEndTheRun)
{
    // Sixteen components of 250 bytes fill a path of 4095 bytes but one.
    const std::string d(250, 'd');
    const char *c = d.c_str();
    // Sixteen times 251 bytes, slashes included, is 4016, and 78 more make 4094. Exit level -1
    // means the run was not ended.
    FILEHDR *fits = member({c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c}, std::string(78, 'f').c_str());
    EXPECT_EQ(test::runCaptured([&] { paths.buildInternalPath(fits); }).exitLevel, -1);
    EXPECT_EQ(paths.internalPathLength(), 4094);

    objects->dirIO.reset();
    // Seventeen directories come to 4267 bytes, so the directory part alone is too long.
    FILEHDR *m = member({c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c}, "f");
    auto result = test::runCaptured([&] { paths.getPath(m->dirIndex); });
    EXPECT_EQ(result.exitLevel, 100);
    EXPECT_NE(result.output.find("... too long"), std::string::npos);

    objects->dirIO.reset();
    // Here the directories fit in 4016 bytes and the 100-byte name goes over the limit.
    FILEHDR *n = member({c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c}, std::string(100, 'n').c_str());
    EXPECT_EQ(test::runCaptured([&] { paths.buildInternalPath(n); }).exitLevel, 100);
    // Without directories the internal path is just 100 bytes; the 4000-byte base is what makes
    // the external one too long.
    options.flags = 0;
    std::strcpy(options.basePath, std::string(4000, 'B').c_str());
    options.basePathLen = 4000;
    EXPECT_EQ(test::runCaptured([&] { paths.buildExternalPath(n); }).exitLevel, 100);
}

}  // namespace
}  // namespace quirn
