// The Linux host layer: exact names, searches, sharing locks and the wait
// for them, new files and files made to replace others, times, writes
// under a size limit, the console and the interrupt key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "system/error.h"
#include "system/posix.h"
#include "testutil.h"

namespace quirn {
namespace {

namespace fs = std::filesystem;

// Exercises the host layer against real files, locks, signals and environment settings. Most tests
// work in the temporary directory of the Host fixture, make files with plain system or filesystem
// calls, and then compare what the host functions report with what is really there. Handles are
// plain descriptors, so the tests mix host calls with close, pipe and dup2. Settings that belong
// to the whole process, such as limits, standard input and the locale variables, are changed in a
// child or put back afterwards.
constexpr int DENY_ALL_READWRITE = OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE;
// A mode combines a sharing part with an access part. Two deny-write readers can hold a file
// together, while a deny-none reader gets in even beside an exclusive holder.
constexpr int DENY_WRITE_READ = OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY;
constexpr int DENY_NONE_READ = OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;

// Reads from the current position, without rewinding, until hread returns zero or less; an error
// therefore ends the text just as the end of the file does.
std::string readHandle(int fd)
{
    std::string contents;
    char buffer[256];
    int got;
    while ((got = hread(fd, buffer, sizeof buffer)) > 0)
        contents.append(buffer, static_cast<size_t>(got));
    return contents;
}

// The whole text must go out in a single hwrite; a short count is a failure here, not a reason to
// continue.
void writeHandle(int fd, const std::string &text)
{
    ASSERT_EQ(hwrite(fd, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
}

std::set<std::string> entriesIn(const std::string &directory)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Every name a search reports, in a set, with the attribute byte of each.
std::set<std::string> search(const std::string &pattern, int attributes,
                             std::map<std::string, int> *attributeBytes = nullptr)
{
    std::set<std::string> names;
    FILEINFO info;
    // The same record carries the search from findFirst to findNext. It is ended below even when
    // nothing was found, and ending must clear its directory handle.
    for (int found = findFirst(pattern.c_str(), attributes, &info); found; found = findNext(&info)) {
        names.insert(info.fName);
        if (attributeBytes != nullptr)
            (*attributeBytes)[info.fName] = info.fAttr;
    }
    findEnd(&info);
    EXPECT_EQ(info.hdir, nullptr);
    return names;
}

// Hidden, system and directory entries are admitted so that the path is found whatever its kind.
// The record's fields are still read after the search has ended.
FILEINFO findOne(const std::string &path)
{
    FILEINFO info;
    EXPECT_EQ(findFirst(path.c_str(), FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY, &info), 1) << path;
    findEnd(&info);
    return info;
}

// The word struct is needed because the function stat hides the type of the same name. Links are
// followed, and a failed call returns a zeroed record.
struct stat status(const std::string &path)
{
    struct stat result {};
    EXPECT_EQ(stat(path.c_str(), &result), 0) << path;
    return result;
}

// Each test gets a new fixture object, hence its own empty directory.
class Host : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return dir.file(name); }
    test::TempDir dir;
};

TEST_F(Host, PathsAreUsedExactlyAsWritten)
{
    dir.write("Data.TXT", "abc");
    fs::create_directory(path("Sub"));

    int fd = hopen(path("Data.TXT").c_str(), DENY_WRITE_READ);
    ASSERT_NE(fd, -1);
    EXPECT_EQ(readHandle(fd), "abc");
    hclose(fd);
    EXPECT_EQ(hopen(path("DATA.txt").c_str(), DENY_WRITE_READ), -1);

    // A create of a name that differs only in case makes a second file.
    fd = hcreat(path("data.txt").c_str(), DENY_ALL_READWRITE);
    ASSERT_NE(fd, -1);
    writeHandle(fd, "new");
    hclose(fd);
    EXPECT_EQ(entriesIn(dir.path()), (std::set<std::string>{"Data.TXT", "data.txt", "Sub"}));
    EXPECT_EQ(test::readFile(path("Data.TXT")), "abc");

    // Directory components are not matched in another case either.
    EXPECT_EQ(hcreat(path("SUB/Inner.txt").c_str(), DENY_ALL_READWRITE), -1);
    // Making "sub" beside "Sub" succeeds, so the refused create left no directory behind. The test
    // relies on a file system that distinguishes case.
    ASSERT_TRUE(fs::create_directory(path("sub")));
    EXPECT_EQ(entriesIn(path("Sub")), (std::set<std::string>{}));

    // "data.TXT" matches neither "Data.TXT" nor "data.txt", so there is nothing to rename.
    EXPECT_EQ(hrename(path("data.TXT").c_str(), path("Sub/moved").c_str()), -1);
    EXPECT_EQ(hrename(path("data.txt").c_str(), path("Sub/moved").c_str()), 0);
    EXPECT_EQ(test::readFile(path("Sub/moved")), "new");
    EXPECT_EQ(hunlink(path("Sub/MOVED").c_str()), -1);
    EXPECT_EQ(hchmod(path("sub/moved").c_str(), 0), -1);
    EXPECT_EQ(setFileTime(path("DATA.TXT").c_str(), 0), -1);
    EXPECT_EQ(hunlink(path("Sub/moved").c_str()), 0);
    EXPECT_EQ(entriesIn(dir.path()), (std::set<std::string>{"Data.TXT", "Sub", "sub"}));

    EXPECT_EQ(hcreat(path("missing/file").c_str(), DENY_ALL_READWRITE), -1);
    EXPECT_EQ(hunlink(path("nothing").c_str()), -1);
}

TEST_F(Host, RelativePathsNameTheirOwnCase)
{
    dir.write("abc", "lower");
    dir.write("ABC", "upper");
    test::ChangeDir here(dir.path());
    for (const char *name : {"abc", "ABC"}) {
        int fd = hopen(name, DENY_NONE_READ);
        ASSERT_NE(fd, -1);
        EXPECT_EQ(readHandle(fd), name[0] == 'a' ? "lower" : "upper");
        hclose(fd);
    }
    EXPECT_EQ(hopen("aBc", DENY_NONE_READ), -1);
}

TEST_F(Host, OverlongPathsAreRefused)
{
    // 5000 characters exceed both Linux limits, 255 for a name and 4096 for a path.
    std::string longName = path(std::string(5000, 'x'));
    FILEINFO info;
    EXPECT_EQ(hopen(longName.c_str(), DENY_NONE_READ), -1);
    EXPECT_EQ(hcreat(longName.c_str(), DENY_ALL_READWRITE), -1);
    EXPECT_EQ(findFirst((longName + "/*.*").c_str(), 0, &info), 0);
    findEnd(&info);
    // Even identical strings are not the same file when the path cannot be looked up.
    EXPECT_EQ(isSameFile(longName.c_str(), longName.c_str()), 0);
}

TEST_F(Host, SearchesFollowTheHostRules)
{
    dir.write("x.qrn", "1");
    dir.write("Y.QrN", "22");
    dir.write("noext", "");
    dir.write(".hidden", "");
    dir.write("Folder/inside.txt", "");
    // The pipe and the dangling link must stay unreported whatever attributes are asked for. The
    // other two links count as what they point to: "filelink" as a file, "dirlink" as a directory.
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    fs::create_symlink(path("gone"), path("dangling"));
    fs::create_symlink(path("x.qrn"), path("filelink"));
    fs::create_symlink(path("Folder"), path("dirlink"));
    const std::set<std::string> plain = {"x.qrn", "Y.QrN", "noext", "filelink", ".hidden"};

    struct Case {
        const char *pattern;
        int attributes;
        std::set<std::string> names;
    };
    const Case cases[] = {
        {"*.*", 0, plain},
        {"*", 0, plain},
        {"*.QRN", 0, {"x.qrn", "Y.QrN"}},
        {"?.qrn", 0, {"x.qrn", "Y.QrN"}},
        {"x.*", 0, {"x.qrn"}},
        {"NOEXT.*", 0, {"noext"}},
        {"*.*", FILE_HIDDEN, {"x.qrn", "Y.QrN", "noext", "filelink", ".hidden"}},
        {"*.*", FILE_DIRECTORY, {"x.qrn", "Y.QrN", "noext", "filelink", ".hidden", "Folder", "dirlink"}},
        {"*", FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY,
         {"x.qrn", "Y.QrN", "noext", "filelink", ".hidden", "Folder", "dirlink"}},
        {"Folder/*.*", 0, {"inside.txt"}},
        {"FOLDER/*.*", 0, {}},
        {"Folder", FILE_DIRECTORY, {"Folder"}},
        {"folder", FILE_DIRECTORY, {}},
        {"Folder", 0, {}},
        {"X.QRN", 0, {}},
        {".hidden", 0, {".hidden"}},
        {".", FILE_DIRECTORY, {"."}},
        {"Folder/..", FILE_DIRECTORY, {".."}},
        {"pipe", FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY, {}},
        {"dangling", FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY, {}},
        {"nowhere/*.*", FILE_DIRECTORY, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(search(path(c.pattern), c.attributes), c.names) << c.pattern << " " << c.attributes;

    // A pattern with no directory part searches the current directory.
    test::ChangeDir here(dir.path());
    EXPECT_EQ(search("*.qrn", 0), (std::set<std::string>{"x.qrn", "Y.QrN"}));
}

TEST_F(Host, AttributeBytesAndRecordFields)
{
    dir.write("plain", "12345");
    dir.write("locked", "");
    dir.write(".dot", "");
    fs::create_directory(path("dir"));
    // With no write permission left, the file should be reported as read-only.
    ASSERT_EQ(chmod(path("locked").c_str(), 0444), 0);

    std::map<std::string, int> attributes;
    search(path("*"), FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY, &attributes);
    EXPECT_EQ(attributes, (std::map<std::string, int>{
                              {"plain", FILE_ARCHIVED},
                              {"locked", FILE_ARCHIVED | FILE_READONLY},
                              {".dot", FILE_ARCHIVED},
                              {"dir", FILE_DIRECTORY},
                          }));

    FILEINFO info = findOne(path("plain"));
    EXPECT_STREQ(info.fName, "plain");
    EXPECT_EQ(info.fSize, 5);
    // The mode holds the file type together with all twelve permission bits, including set-id and
    // sticky.
    EXPECT_EQ(info.mode, S_IFREG | (status(path("plain")).st_mode & 07777));
    EXPECT_EQ(findOne(path("locked")).mode, S_IFREG | 0444);
    EXPECT_NE(info.createTime, 0);
    EXPECT_NE(info.accessTime, 0);
}

TEST_F(Host, ExtendedAttributeSizeCountsUserAttributes)
{
    std::string file = dir.write("ea", "");
    EXPECT_EQ(findOne(file).eaSize, 0);
    if (setxattr(file.c_str(), "user.TYPE", "abcdef", 6, 0) != 0)
        GTEST_SKIP() << "no user xattrs on this file system";
    ASSERT_EQ(setxattr(file.c_str(), "user.LONGNAME", "xy", 2, 0), 0);
    // Names count without their "user." prefix: TYPE is 4 plus a 6-byte value, LONGNAME 8 plus 2,
    // 20 in all.
    EXPECT_EQ(findOne(file).eaSize, (4 + 6) + (8 + 2));
}

TEST_F(Host, FailedSearchLeavesNothingToEnd)
{
    // A record that still holds an open search starts a new one.
    dir.write("one.txt", "1");
    FILEINFO info;
    // This search is left open on purpose, so the next findFirst has to dispose of it before it
    // fails.
    ASSERT_EQ(findFirst(path("*.*").c_str(), 0, &info), 1);
    EXPECT_EQ(findFirst(path("*.none").c_str(), 0, &info), 0);
    EXPECT_EQ(info.hdir, nullptr);
    findEnd(&info);
    EXPECT_EQ(findNext(&info), 0);
}

TEST_F(Host, OpenRefusesDirectories)
{
    fs::create_directory(path("dir"));
    // Linux itself lets a directory be opened for reading, so the refusal has to come from hopen.
    EXPECT_EQ(hopen(path("dir").c_str(), DENY_NONE_READ), -1);
    EXPECT_EQ(hopen(path("DIR").c_str(), DENY_WRITE_READ), -1);
    EXPECT_EQ(hcreat(path("dir").c_str(), DENY_ALL_READWRITE), -1);
}

TEST_F(Host, CreateReplacesLinksNotTheirTargets)
{
    dir.write("target", "keep");
    fs::create_symlink(path("target"), path("out"));
    fs::create_symlink(path("target"), path("arc.$$1"));
    for (const char *name : {"out", "arc.$$1"}) {
        int fd = hcreat(path(name).c_str(), DENY_ALL_READWRITE);
        ASSERT_NE(fd, -1) << name;
        writeHandle(fd, "new");
        hclose(fd);
        // is_symlink looks at the name itself, so this proves that the link gave way to a regular
        // file instead of being followed.
        EXPECT_FALSE(fs::is_symlink(path(name))) << name;
        EXPECT_EQ(test::readFile(path(name)), "new");
    }
    EXPECT_EQ(test::readFile(path("target")), "keep");
}

TEST_F(Host, CreateEmptiesAnExistingFile)
{
    for (const char *name : {"file", "arc.$$2"}) {
        dir.write(name, "stale contents");
        int fd = hcreat(path(name).c_str(), DENY_ALL_READWRITE);
        ASSERT_NE(fd, -1) << name;
        // Seeking to the end returns the size, here 0 although the file had contents before.
        EXPECT_EQ(hlseek(fd, 0, FILE_END), 0);
        hclose(fd);
    }
}

TEST_F(Host, RenameNeverReplaces)
{
    dir.write("a", "first");
    dir.write("b", "second");
    // The system's plain rename would silently replace "b"; hrename must refuse and leave both
    // files as they were.
    EXPECT_EQ(hrename(path("a").c_str(), path("b").c_str()), -1);
    EXPECT_EQ(test::readFile(path("a")), "first");
    EXPECT_EQ(test::readFile(path("b")), "second");
    EXPECT_EQ(hrename(path("A").c_str(), path("c").c_str()), -1);
    // A name that differs only in case is another name.
    EXPECT_EQ(hrename(path("a").c_str(), path("B").c_str()), 0);
    EXPECT_EQ(entriesIn(dir.path()), (std::set<std::string>{"B", "b"}));
}

TEST_F(Host, SharingModesLockOutOtherOpens)
{
    std::string file = dir.write("locked", "contents");
    // All the opens happen in one process, so they conflict just because the lock belongs to the
    // open file. Locks owned by a process, as with fcntl record locks, would let the second open
    // through.
    int holder = hopen(file.c_str(), DENY_ALL_READWRITE);
    ASSERT_NE(holder, -1);
    EXPECT_EQ(hopen(file.c_str(), DENY_ALL_READWRITE), -1);
    EXPECT_EQ(hopen(file.c_str(), DENY_WRITE_READ), -1);
    // A create that cannot lock the file leaves its contents alone.
    EXPECT_EQ(hcreat(file.c_str(), DENY_ALL_READWRITE), -1);
    EXPECT_EQ(test::readFile(file), "contents");
    int unshared = hopen(file.c_str(), DENY_NONE_READ);
    EXPECT_NE(unshared, -1);
    hclose(unshared);
    hclose(holder);

    int readerA = hopen(file.c_str(), DENY_WRITE_READ);
    int readerB = hopen(file.c_str(), DENY_WRITE_READ);
    EXPECT_NE(readerA, -1);
    EXPECT_NE(readerB, -1);
    EXPECT_EQ(hopen(file.c_str(), DENY_ALL_READWRITE), -1);
    hclose(readerA);
    hclose(readerB);

    // An exclusive open succeeds again once both readers are closed, since closing releases their
    // locks.
    holder = hopen(file.c_str(), DENY_ALL_READWRITE);
    EXPECT_NE(holder, -1);
    hclose(holder);
}

TEST_F(Host, TemporaryFileHeldByAnotherRunIsNotTaken)
{
    std::string temp = dir.write("arc.$$1", "in use");
    int holder = hopen(temp.c_str(), DENY_ALL_READWRITE);
    ASSERT_NE(holder, -1);
    EXPECT_EQ(hcreat(temp.c_str(), DENY_ALL_READWRITE), -1);
    EXPECT_EQ(test::readFile(temp), "in use");
    hclose(holder);
}

// After waitMs, a run beside this one puts newName (when given) in the
// place of the locked file, then lets go of its lock.
void replaceAndRelease(int holder, const std::string &name, const std::string &newName, int waitMs)
{
    // The name is changed while the lock is still held. A waiter that then obtains the lock has it
    // on the old file, which is the case hopenLocked must notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    if (!newName.empty())
        ASSERT_EQ(rename(newName.c_str(), name.c_str()), 0);
    else
        ASSERT_EQ(unlink(name.c_str()), 0);
    close(holder);
}

TEST_F(Host, LockedOpenWaitsAndGivesUpInTime)
{
    std::string file = dir.write("arc.qrn", "old");
    int holder = hopen(file.c_str(), DENY_ALL_READWRITE);
    ASSERT_NE(holder, -1);
    const auto start = std::chrono::steady_clock::now();
    // Running out of time has its own result, HOST_IN_USE, apart from the -1 of other failures.
    EXPECT_EQ(hopenLocked(file.c_str(), DENY_WRITE_READ, 150), HOST_IN_USE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    std::thread other([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(holder);
    });
    int fd = hopenLocked(file.c_str(), DENY_ALL_READWRITE, 5000);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the program.
    other.join();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hopen(file.c_str(), DENY_WRITE_READ), -1) << "the lock is held";
    hclose(fd);
}

// The lock is on the file the name refers to once it is had: a file put in
// its place meanwhile is opened, a name that went is not.
TEST_F(Host, LockedOpenFollowsTheNameToTheFileThere)
{
    std::string file = dir.write("arc.qrn", "old");
    std::string copy = dir.write("arc.$$1", "new copy");
    int holder = hopen(file.c_str(), DENY_ALL_READWRITE);
    ASSERT_NE(holder, -1);
    // About 100 ms into the wait, "new copy" takes the name and the old file is unlocked. The open
    // must go on to the file now under that name, so reading gives "new copy" and not "old".
    std::thread other(replaceAndRelease, holder, file, copy, 100);
    int fd = hopenLocked(file.c_str(), DENY_ALL_READWRITE, 5000);
    other.join();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readHandle(fd), "new copy");
    // The handle just obtained becomes the holder for the second round, and the helper thread
    // closes it. With an empty new name that thread deletes the file, so the waiting open ends
    // with -1.
    holder = fd;
    std::thread deleting(replaceAndRelease, holder, file, std::string(), 100);
    EXPECT_EQ(hopenLocked(file.c_str(), DENY_WRITE_READ, 5000), -1);
    deleting.join();
}

TEST_F(Host, NewFilesNeverTakeAName)
{
    dir.write("taken", "kept");
    // The link points to a name that does not exist. A create that followed it would succeed and
    // make "nowhere", which is checked below.
    fs::create_symlink(path("nowhere"), path("link"));
    for (const char *name : {"taken", "link"})
        for (int mode : {DENY_ALL_READWRITE, OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE})
            EXPECT_EQ(hcreateNew(path(name).c_str(), mode), HOST_EXISTS) << name;
    EXPECT_FALSE(fs::exists(path("nowhere")));
    EXPECT_EQ(test::readFile(path("taken")), "kept");
    int fd = hcreateNew(path("new").c_str(), DENY_ALL_READWRITE);
    // Failures have more than one negative value here, so success is tested as zero or above
    // instead of as unequal to -1.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hopen(path("new").c_str(), DENY_WRITE_READ), -1) << "locked from the start";
    hclose(fd);
    EXPECT_EQ(entriesIn(dir.path()), (std::set<std::string>{"link", "new", "taken"}));
    // A missing directory is an ordinary failure, not HOST_EXISTS.
    EXPECT_EQ(hcreateNew(path("no/such/dir").c_str(), DENY_ALL_READWRITE), -1);
}

// A file that is to replace another is made beside it and takes its name
// in one step: a link there is replaced, never written through.
TEST_F(Host, ReplacementsAreMadeBesideAndRenamedOver)
{
    dir.write("target", "keep");
    dir.write("file", "old");
    // A hard link shares its contents with "target", so writing in place would change both; the
    // new file has to be a separate one.
    fs::create_hard_link(path("target"), path("hard"));
    fs::create_symlink(path("target"), path("soft"));
    // An O_PATH descriptor cannot read the directory; it serves as the starting point for names
    // relative to it.
    const int dirFd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    for (const char *name : {"file", "hard", "soft"}) {
        char aside[PATH_BUFSIZE];
        int fd = hcreateReplacementAt(dirFd, name, OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE, aside, sizeof aside);
        ASSERT_GE(fd, 0) << name;
        ASSERT_NE(aside[0], '\0') << name;
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(aside).rfind(".qrn", 0), 0u) << aside;
        writeHandle(fd, "new");
        hclose(fd);
        // Unlike hrename, hreplace takes over a name that exists. The names are joined to the
        // directory here because the one in aside is relative to it.
        EXPECT_EQ(hreplace(path(aside).c_str(), path(name).c_str()), 0);
        EXPECT_FALSE(fs::is_symlink(path(name))) << name;
        EXPECT_EQ(test::readFile(path(name)), "new") << name;
    }
    EXPECT_EQ(test::readFile(path("target")), "keep");
    char aside[PATH_BUFSIZE];
    int fd = hcreateReplacementAt(dirFd, "fresh", DENY_ALL_READWRITE, aside, sizeof aside);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(aside[0], '\0') << "a new name is made in place";
    hclose(fd);
    fs::create_directory(path("dir"));
    EXPECT_EQ(hcreateReplacementAt(dirFd, "dir", DENY_ALL_READWRITE, aside, sizeof aside), -1);
    ::close(dirFd);
    // The full listing also proves that no file made aside is left over, including after the
    // refused directory.
    EXPECT_EQ(entriesIn(dir.path()), (std::set<std::string>{"dir", "file", "fresh", "hard", "soft", "target"}));
}

TEST_F(Host, ReadWriteSeekAndTruncate)
{
    int fd = hcreat(path("f").c_str(), DENY_ALL_READWRITE);
    ASSERT_NE(fd, -1);
    writeHandle(fd, "0123456789");
    EXPECT_EQ(htell(fd), 10);
    // From size 10, four back from the end is 6, and two back from there is 4.
    EXPECT_EQ(hlseek(fd, -4, FILE_END), 6);
    EXPECT_EQ(hlseek(fd, -2, FILE_CURRENT), 4);
    // The cut falls at the current position, leaving "0123". Reading from offset 1 then gives 3
    // bytes although 8 were asked for, and the next read gives 0 for the end.
    EXPECT_EQ(htruncate(fd), 0);
    EXPECT_EQ(hlseek(fd, 0, FILE_END), 4);
    EXPECT_EQ(hlseek(fd, 1, FILE_BEGIN), 1);
    char buffer[8];
    EXPECT_EQ(hread(fd, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "123");
    EXPECT_EQ(hread(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(hlseek(fd, -1, FILE_BEGIN), -1);
    EXPECT_EQ(hclose(fd), 0);
    // After closing, the stale handle must give -1, which differs from the 0 of an ended file.
    EXPECT_EQ(hread(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(hwrite(fd, buffer, 1), -1);
}

int32_t localCalendar(int year, int month, int day, int hour, int minute, int second)
{
    struct tm local {};
    // Years count from 1900 and months from 0, so February 2000 is stored as 100 and 1. The -1
    // below lets mktime work out whether daylight saving time applied on that date.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<int32_t>(mktime(&local));
}

// Odd seconds and dates before 1980 are kept, to the second.
TEST_F(Host, TimesRoundTripToTheSecond)
{
    std::string file = dir.write("timed", "");
    // The last value is seven seconds into the second day after the epoch, and the other two are
    // given in local time.
    for (int32_t when : {localCalendar(2000, 2, 29, 13, 45, 31), localCalendar(1975, 6, 1, 8, 0, 7), 86400 + 7}) {
        EXPECT_EQ(setFileTime(file.c_str(), when), 0);
        EXPECT_EQ(status(file).st_mtime, when);
        EXPECT_EQ(findOne(file).fTime, when);
    }
    EXPECT_NE(setFileTime(path("absent").c_str(), 1), 0);
}

TEST_F(Host, SearchTimesAreClampedToTheirRange)
{
    std::string file = dir.write("old", "");
    // The first entry is the access time, the second the modification time. One day before 1970
    // cannot be held in an unsigned count, so the search must report 0.
    struct timespec times[2] = {{0, 0}, {-86400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(findOne(file).fTime, 0);

    // Widening before the addition keeps the sum from wrapping round in 32 bits. The time field is
    // signed, so the result is compared after a cast to unsigned.
    times[1].tv_sec = static_cast<time_t>(UINT32_MAX) + 86400;
    if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
        GTEST_SKIP() << "the file system keeps no times after 2106";
    EXPECT_EQ(static_cast<uint32_t>(findOne(file).fTime), UINT32_MAX);
}

TEST_F(Host, ReadOnlyAttributeMapsOntoWritePermissions)
{
    std::string file = dir.write("f", "");
    ASSERT_EQ(chmod(file.c_str(), 0664), 0);
    EXPECT_EQ(hchmod(path("f").c_str(), FILE_READONLY | FILE_ARCHIVED), 0);
    // This local variable hides the helper function of the same name, so stat is called directly
    // in this test.
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
    EXPECT_EQ(findOne(file).fAttr, FILE_ARCHIVED | FILE_READONLY);

    EXPECT_EQ(hchmod(file.c_str(), FILE_ARCHIVED), 0);
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // Clearing the attribute gives write permission back to the owner alone: 0664 became 0444 and
    // now 0644, since the group's bit was not remembered.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(hchmod(path("absent").c_str(), 0), -1);
}

// Runs the writes in a child under a 1000-byte file-size limit and reports
// the two counts through a pipe.
TEST_F(Host, WriteUnderFileSizeLimitReturnsShortCountThenZero)
{
    std::string file = path("limited");
    std::string data(1500, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // A lowered hard limit generally cannot be raised again, so the limit is set in a child and
    // the test process keeps its own.
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Writing past the limit raises SIGXFSZ, which by default kills the process. The handler
        // setup ignores that signal, so the write returns a count instead.
        installBreakHandler();
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = hcreat(file.c_str(), DENY_ALL_READWRITE);
        // Braced initializers run from left to right, so the large write comes first. It stops at
        // 1000 of 1500 bytes, and the second finds no room at all.
        int counts[2] = {hwrite(fd, data.data(), 1500), hwrite(fd, data.data(), 100)};
        ssize_t sent = write(report[1], counts, sizeof counts);
        // _exit skips the destructors and test cleanup inherited from the parent, which would
        // otherwise run twice.
        _exit(sent == sizeof counts ? 0 : 1);
    }
    // With the parent's writing end closed, the read below ends even if the child dies without
    // reporting.
    close(report[1]);
    // The value -2 is neither a byte count nor the usual -1, so counts that never arrived cannot
    // pass for results.
    int counts[2] = {-2, -2};
    EXPECT_EQ(read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    close(report[0]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(counts[0], 1000);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(test::readFile(file), data.substr(0, 1000));
}

// Sets LC_TIME (and clears LC_ALL) for the object's lifetime.
class TimeLocale {
public:
    explicit TimeLocale(const char *name)
    {
        save("LC_ALL", all_);
        save("LC_TIME", time_);
        // LC_ALL overrides LC_TIME, so it has to go before the new value can take effect. Both
        // were saved above, before either was changed.
        unsetenv("LC_ALL");
        setenv("LC_TIME", name, 1);
    }
    ~TimeLocale()
    {
        restore("LC_ALL", all_);
        restore("LC_TIME", time_);
    }
    // A copy would restore the variables a second time, at the end of its own lifetime.
    TimeLocale(const TimeLocale &) = delete;
    TimeLocale &operator=(const TimeLocale &) = delete;

private:
    static void save(const char *name, std::string &slot)
    {
        const char *value = std::getenv(name);
        // A string holding one zero character means that the variable was not set. An environment
        // value cannot contain that character, so the mark stays distinct from a variable set to
        // empty text, and restore can tell whether to unset or set.
        slot = value != nullptr ? value : std::string(1, '\0');
    }
    static void restore(const char *name, const std::string &slot)
    {
        if (slot.size() == 1 && slot[0] == '\0')
            unsetenv(name);
        else
            setenv(name, slot.c_str(), 1);
    }
    std::string all_;
    std::string time_;
};

bool localeExists(const char *name)
{
    // Creating a locale object tests for the name without switching the process to it.
    locale_t locale = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return false;
    freelocale(locale);
    return true;
}

TEST(HostCountry, DateOrderComesFromTheTimeLocale)
{
    {
        // The inner block ends this setting before the next one begins, so the two never overlap.
        TimeLocale c("C");
        EXPECT_EQ(getCountry(), 0);
    }
    const char *dayFirst = nullptr;
    // The same locale may be installed under either spelling of its character set; the first one
    // found is used.
    for (const char *name : {"en_GB.UTF-8", "de_DE.UTF-8", "en_GB.utf8", "de_DE.utf8"})
        if (dayFirst == nullptr && localeExists(name))
            dayFirst = name;
    if (dayFirst == nullptr)
        GTEST_SKIP() << "no day-month-year locale installed";
    const char *before = setlocale(LC_TIME, nullptr);
    // Copied at once, since a later setlocale call may overwrite the string it returned. The final
    // check needs the old name to show that getCountry left the process locale alone.
    std::string previous = before != nullptr ? before : "C";
    TimeLocale british(dayFirst);
    EXPECT_EQ(getCountry(), 1);
    EXPECT_EQ(previous, setlocale(LC_TIME, nullptr));
}

TEST(HostConsole, ScreenIsEightyByTwentyFive)
{
    const ScreenSize size = getScreenSize();
    EXPECT_EQ(size.width, 80);
    EXPECT_EQ(size.height, 25);
}

TEST(HostConsole, KeysAndLinesComeFromStandardInput)
{
    test::StdinKeys input("yfirst line\r\nabcdefgh\nlast");
    EXPECT_EQ(hgetch(), 'y');
    char line[6];
    // Six bytes hold five characters and the terminator, so "first line" is cut to "first". The
    // rest of that line is dropped: the next call starts at "abcdefgh". The last line ends with
    // the input instead of a newline and is still returned.
    hgetline(line, sizeof line);
    EXPECT_STREQ(line, "first");
    hgetline(line, sizeof line);
    EXPECT_STREQ(line, "abcde");
    hgetline(line, sizeof line);
    EXPECT_STREQ(line, "last");
}

TEST(HostConsole, EndOfInputEndsTheRunLikeTheInterruptKey)
{
    // The first pass reads a key, the second a line; both meet an empty input and must end the run
    // with level 9.
    for (int lineRead = 0; lineRead < 2; ++lineRead) {
        test::StdinKeys input("");
        test::RunResult result = test::runCaptured([lineRead] {
            char line[10];
            if (lineRead)
                hgetline(line, sizeof line);
            else
                hgetch();
        });
        EXPECT_EQ(result.exitLevel, 9);
        EXPECT_NE(result.output.find("Stopped at user request"), std::string::npos);
    }
}

TEST(HostSignals, RecordedInterruptEndsTheRunAtTheNextHostCall)
{
    test::RunResult result = test::runCaptured([] {
        // Called directly, the handler records the interrupt and returns. The run ends in the next
        // line, where hread on an invalid handle would otherwise just return -1.
        progBreak(SIGINT);
        char byte;
        hread(-1, &byte, 1);
    });
    EXPECT_EQ(result.exitLevel, 9);
    EXPECT_NE(result.output.find("Stopped at user request"), std::string::npos);
    // The interrupt is used up by the run it ended, so this check returns normally and the
    // captured run reports -1, meaning no exit.
    EXPECT_EQ(test::runCaptured([] { checkBreak(); }).exitLevel, -1);
}

// A signal during a key read that waits interrupts the read (no restart)
// and ends the run. The sender repeats the signal, so one that lands
// before the read starts is followed by one that interrupts it; a key it
// types at last shows a read that was restarted instead.
TEST(HostSignals, InterruptDuringAKeyReadEndsTheRun)
{
    installBreakHandler();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int savedInput = dup(STDIN_FILENO);
    // Standard input becomes an empty pipe whose writing end the sender keeps open, so the key
    // read blocks instead of finding the end of input.
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    pid_t parent = getpid();
    pid_t sender = fork();
    ASSERT_NE(sender, -1);
    if (sender == 0) {
        // Twenty signals 50 ms apart cover about a second before the key is typed.
        for (int i = 0; i < 20; ++i) {
            usleep(50000);
            kill(parent, SIGTERM);
        }
        ssize_t typed = write(ends[1], "x", 1);
        _exit(typed == 1 ? 0 : 1);
    }
    close(ends[1]);
    test::RunResult result = test::runCaptured([] { hgetch(); });
    // The sender is stopped and reaped before standard input is put back, so no more signals are
    // sent after this point.
    kill(sender, SIGKILL);
    waitpid(sender, nullptr, 0);
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    test::runCaptured([] { checkBreak(); });  // a signal sent after the run ended
    EXPECT_EQ(result.exitLevel, 9);
    struct sigaction current;
    // With no new action given, sigaction just reports the current one.
    sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_flags & SA_RESTART, 0);
    sigaction(SIGXFSZ, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST_F(Host, SameFileComparesDeviceAndInode)
{
    dir.write("ABC", "");
    dir.write("Two", "");
    dir.write("two", "");
    fs::create_symlink(path("ABC"), path("link"));
    ASSERT_EQ(link(path("ABC").c_str(), path("hard").c_str()), 0);
    test::ChangeDir here(dir.path());
    EXPECT_EQ(isSameFile("ABC", "abc"), 0);
    // Different spellings of one file, a hard link and a symbolic link all lead to the same device
    // and inode. "Two" and "two" both exist but are separate files, and a name that cannot be
    // found equals nothing.
    EXPECT_EQ(isSameFile(path("ABC").c_str(), "./ABC"), 1);
    EXPECT_EQ(isSameFile("hard", "ABC"), 1);
    EXPECT_EQ(isSameFile("link", "ABC"), 1);
    EXPECT_EQ(isSameFile("Two", "two"), 0);
    EXPECT_EQ(isSameFile("ABC", "missing"), 0);
}

// A call that fails because no more files may be open names that limit;
// one that fails for its path names none.
TEST_F(Host, FailuresAtTheOpenFileLimitNameIt)
{
    fs::create_directories(path("dest/sub"));
    dir.write("dest/sub/file.txt", "x");
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor. Setting the soft limit to that number makes the next
    // open fail: with 0 to 4 in use it is 5, and a limit of 5 allows no descriptor above 4.
    const int next = dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    struct rlimit low = saved;
    // The hard limit stays as it was, which lets the soft one be raised again below.
    low.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    FILEINFO info;
    const int found = findFirst(path("dest/sub/*").c_str(), 0, &info);
    const ErrorInfo *searchLimit = hostLimit();
    const int fd = hopen(path("dest/sub/file.txt").c_str(), OPEN_ACCESS_READONLY);
    const ErrorInfo *openLimit = hostLimit();
    // Results are collected first and checked after the limit is back, so a failing check cannot
    // leave the process short of descriptors. hostLimit is read right after each call because it
    // describes the latest failure.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(searchLimit, &err50TooManyOpenFiles);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(openLimit, &err50TooManyOpenFiles);

    EXPECT_EQ(findFirst(path("dest/none/*").c_str(), 0, &info), 0);
    // The limit named earlier must be gone after a failure of another kind, whether the directory
    // is missing or simply holds no match.
    EXPECT_EQ(hostLimit(), nullptr);
    EXPECT_EQ(findFirst(path("dest/sub/*.none").c_str(), 0, &info), 0);
    EXPECT_EQ(hostLimit(), nullptr);
    EXPECT_EQ(hopen(path("dest/missing").c_str(), OPEN_ACCESS_READONLY), -1);
    EXPECT_EQ(hostLimit(), nullptr);
}

TEST_F(Host, FilesystemTypeOfOrdinaryDirectoriesIsOne)
{
    test::ChangeDir here(dir.path());
    EXPECT_EQ(queryFilesystemType(dir.path().c_str()), 1);
    // A path whose file and directories do not exist yet still gets an answer, as does a bare name
    // with no directory part.
    EXPECT_EQ(queryFilesystemType("not/yet/there.qrn"), 1);
    EXPECT_EQ(queryFilesystemType("bare"), 1);
}

}  // namespace
}  // namespace quirn
