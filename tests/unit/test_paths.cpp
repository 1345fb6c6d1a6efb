// Archive names become host paths that stay inside the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "arcdir/arcdir.h"
#include "archive/paths.h"
#include "io/fastio.h"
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
        options.flags = FLAG_STORE_DIRS;
        options.destIsHPFS = 1;
    }
    void TearDown() override
    {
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

    Options options;
    ArchiveState archive;
    Streams streams;
    HostEAs host;
    EaRecords ea{host, streams.in, streams.out, streams.dir, streams.crc};
    quirn::Paths paths{options, archive, streams.in, ea};
};

TEST_F(Paths, MemberPathsFollowTheirDirectories)
{
    FILEHDR *m = member({"src", "Sub Dir"}, "file.txt");
    EXPECT_STREQ(paths.buildInternalPath(m), "src/Sub Dir/file.txt");
    EXPECT_EQ(paths.internalPathLength(), 20);
    EXPECT_FALSE(paths.isTruncated());
    options.flags = 0;
    EXPECT_STREQ(paths.buildInternalPath(m), "file.txt");
    std::strcpy(options.basePath, "OUT/");
    options.basePathLen = 4;
    EXPECT_STREQ(paths.buildExternalPath(m), "OUT/file.txt");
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
        EXPECT_STREQ(paths.buildInternalPath(m), c.path);
        EXPECT_EQ(paths.isTruncated(), c.nameChanged);
    }
}

TEST_F(Paths, TooLongPathsEndTheRun)
{
    std::string longName(200, 'd');
    FILEHDR *m = member({longName.c_str(), longName.c_str()}, "f");
    auto result = test::runCaptured([&] { paths.getPath(m->dirIndex); });
    EXPECT_EQ(result.exitLevel, 100);
    EXPECT_NE(result.output.find("... too long"), std::string::npos);

    resetArcDir();
    FILEHDR *n = member({longName.c_str()}, std::string(100, 'n').c_str());
    EXPECT_EQ(test::runCaptured([&] { paths.buildInternalPath(n); }).exitLevel, 100);
    options.flags = 0;
    std::strcpy(options.basePath, std::string(200, 'B').c_str());
    options.basePathLen = 200;
    EXPECT_EQ(test::runCaptured([&] { paths.buildExternalPath(n); }).exitLevel, 100);
}

}  // namespace
}  // namespace quirn
