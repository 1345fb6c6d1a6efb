// Archive names become host paths that stay inside the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "arcdir/arcdir.h"
#include "front/cli.h"
#include "io/fastio.h"
#include "system/filesys.h"
#include "testutil.h"

namespace quirn {
namespace {

class Paths : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::installTestExitHandler();
        initFastIO();
        initArcDir();
        resetArcDir();
        flags = FLAG_STORE_DIRS;
        destIsHPFS = 1;
        basePath[0] = '\0';
        basePathLen = 0;
    }
    void TearDown() override
    {
        flags = 0;
        endArcDir();
    }
    // A member named name in the directory chain dirs (outermost first).
    FILEHDR *member(std::initializer_list<const char *> dirs, const char *name)
    {
        setArchiveCwd(0);
        for (const char *dir : dirs)
            addDirName(dir, 0);
        addFileName(static_cast<uint16_t>(currEntry), 0, name);
        FILEHEADER header{0, 10, 12, 0, static_cast<uint16_t>(currEntry), 5};
        addFileHeader(header, 0, 0, 0);
        return fileHdrCurrPtr;
    }
};

TEST_F(Paths, MemberPathsFollowTheirDirectories)
{
    FILEHDR *m = member({"src", "Sub Dir"}, "file.txt");
    EXPECT_STREQ(buildInternalPath(m), "src/Sub Dir/file.txt");
    EXPECT_EQ(internalPathLen, 20);
    EXPECT_FALSE(isTruncated());
    flags = 0;
    EXPECT_STREQ(buildInternalPath(m), "file.txt");
    std::strcpy(basePath, "OUT/");
    basePathLen = 4;
    EXPECT_STREQ(buildExternalPath(m), "OUT/file.txt");
}

TEST_F(Paths, NamesThatWouldClimbOutOrBeAbsoluteGetAHarmlessForm)
{
    struct {
        std::initializer_list<const char *> dirs;
        const char *name;
        const char *path;
        bool nameChanged;
    } cases[] = {
        {{".."}, "..", "__/__", true},
        {{"."}, ".", "_/_", true},
        {{""}, "", "_/_", true},
        {{"a/../.."}, "x\\y", "a_.._../x_y", true},
        {{"/etc"}, "passwd", "_etc/passwd", false},
    };
    for (const auto &c : cases) {
        resetArcDir();
        FILEHDR *m = member(c.dirs, c.name);
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(buildInternalPath(m), c.path);
        EXPECT_EQ(isTruncated() != 0, c.nameChanged);
    }
}

TEST_F(Paths, TooLongPathsEndTheRun)
{
    std::string longName(200, 'd');
    FILEHDR *m = member({longName.c_str(), longName.c_str()}, "f");
    auto result = test::runCaptured([&] { getPath(m->dirIndex); });
    EXPECT_EQ(result.exitLevel, 100);
    EXPECT_NE(result.output.find("... too long"), std::string::npos);

    resetArcDir();
    FILEHDR *n = member({longName.c_str()}, std::string(100, 'n').c_str());
    EXPECT_EQ(test::runCaptured([&] { buildInternalPath(n); }).exitLevel, 100);
    flags = 0;
    std::strcpy(basePath, std::string(200, 'B').c_str());
    basePathLen = 200;
    EXPECT_EQ(test::runCaptured([&] { buildExternalPath(n); }).exitLevel, 100);
}

}  // namespace
}  // namespace quirn
