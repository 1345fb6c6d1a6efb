// The error routine: message, clean-up of the files a failure leaves, exit
// levels, and the interrupt key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <filesystem>

#include "front/runobjects.h"
#include "system/error.h"
#include "io/fastio.h"
#include "testutil.h"

namespace quirn {
namespace {

// Raises errors inside test::runCaptured, which hands back the exit level and the printed text,
// and reports level -1 when the callable simply returns. Tests that depend on clean-up or on the
// interrupt build a RunObjects and pass its recovery member along, so the files recorded in its
// archive state are dealt with when the error ends the run. The descriptors for those files come
// from openFile, which creates a missing file and reports a failed open without stopping the test.
int openFile(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_NE(fd, -1);
    return fd;
}

TEST(Error, PrintsTheFormattedMessageAndExitsWithItsLevel)
{
    struct {
        std::function<void()> raise;
        int level;
        const char *output;
    } cases[] = {
        {[] { error(err22NoMatchingArchives); }, 106, "\nError: No matching archives found\n"},
        {[] { error(err11PathTooLong, "abc"); }, 100, "\nError: Path abc too long\n"},
        {[] { error(err13JoinedPathTooLong, "dir/", "name"); }, 100, "\nError: Path dir/name too long\n"},
        {[] { error(err18ScriptFileErrors, "Maximum level of ", 10); }, 103,
         "\nError: Maximum level of 10 errors detected in script file\n"},
        {[] { error(err28UnknownOption, 'q'); }, 108, "\nError: Unknown option 'q'\n"},
        {[] { fileError(); }, 10, "\nError: File error\n"},
        {[] { error(err45CannotProcessEncryptedArchive); }, 205, "\nError: Cannot process encrypted archive\n"},
    };
    for (const auto &c : cases) {
        auto result = test::runCaptured(c.raise);
        EXPECT_EQ(result.exitLevel, c.level);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(Error, ExitLevelGroups)
{
    const ErrorInfo *system[] = {&err01OutOfMemory, &err02OutOfDiskSpace, &err03CannotOpenArchive, &err04CannotOpenTempFile, &err05PathNotFound, &err06CannotAccessBaseDirectory,
                                 &err07CannotCreateDirectory, &err08StoppedAtUserRequest, &err09FileError, &err10ArchiveDirectoryCorrupted};
    // The array is in level order, so the index gives the level: err01OutOfMemory at 0 exits with
    // 2, err10ArchiveDirectoryCorrupted at 9 with 11.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(system[i]->exitLevel, i + 2);
    EXPECT_EQ(err24UnknownCommand.exitLevel, 107);
    EXPECT_EQ(err23BadKeyFile.exitLevel, 105);
    EXPECT_EQ(err19NotAnArchive.exitLevel, 104);
    EXPECT_EQ(err41BadWildcardFormat.exitLevel, 203);
    EXPECT_EQ(err44ConventionalAndPublicKey.exitLevel, 204);
    EXPECT_STREQ(err19NotAnArchive.message, "Not an QUIRN archive");
}

TEST(Error, KeepsTheArchiveAndDeletesTheTemporaryFiles)
{
    test::TempDir dir;
    auto objects = std::make_unique<RunObjects>();
    ArchiveState &state = objects->archive;
    std::string archive = dir.write("ARC.qrn", "QRNX");
    state.fd = openFile(archive);
    // Each temporary file is recorded with both its name and its open descriptor, since the checks
    // below expect it to be closed and also deleted. The archive itself is given only a descriptor
    // here.
    std::strcpy(state.errorFile.name, dir.file("ARC.$$1").c_str());
    state.errorFile.fd = openFile(state.errorFile.name);
    std::strcpy(state.dirFile.name, dir.file("ARC.$$2").c_str());
    state.dirFile.fd = openFile(state.dirFile.name);
    std::strcpy(state.secFile.name, dir.file("ARC.$$3").c_str());
    state.secFile.fd = openFile(state.secFile.name);

    auto result = test::runCaptured([] { error(err02OutOfDiskSpace); }, &objects->recovery);

    EXPECT_EQ(result.exitLevel, 3);
    // The state is still readable after the error because objects outlives the captured run; a
    // descriptor of -1 marks a file as closed.
    EXPECT_EQ(state.fd, -1);
    EXPECT_EQ(state.errorFile.fd, -1);
    EXPECT_EQ(state.dirFile.fd, -1);
    EXPECT_EQ(state.secFile.fd, -1);
    EXPECT_TRUE(std::filesystem::exists(archive));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ARC.$$1")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ARC.$$2")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("ARC.$$3")));
}

TEST(Error, InterruptIsActedOnAtTheNextCheck)
{
    auto objects = std::make_unique<RunObjects>();
    auto quiet = test::runCaptured([] { checkBreak(); }, &objects->recovery);
    EXPECT_EQ(quiet.exitLevel, -1);

    // Calling the handler directly only records the interrupt and returns. The run ends at the
    // following checkBreak, with level 9, which is err08StoppedAtUserRequest at index 7 plus 2 in
    // the table above.
    progBreak(SIGINT);
    auto result = test::runCaptured([] { checkBreak(); }, &objects->recovery);
    EXPECT_EQ(result.exitLevel, 9);
    EXPECT_EQ(result.output, "\nError: Stopped at user request\n");

    auto after = test::runCaptured([] { checkBreak(); }, &objects->recovery);
    EXPECT_EQ(after.exitLevel, -1) << "a recorded interrupt ends the run once";
}

TEST(Error, MissingFeaturesSaySo)
{
    auto result = test::runCaptured([] { notBuilt("Multipart archives"); });
    EXPECT_EQ(result.exitLevel, 1);
    EXPECT_EQ(result.output, "\nError: Multipart archives: not available in this version\n");
}

}  // namespace
}  // namespace quirn
