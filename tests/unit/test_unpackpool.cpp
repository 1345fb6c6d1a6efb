#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/unpackpool.h"
#include "compress/encoder.h"
#include "io/crc16.h"
#include "io/crc32.h"
#include "io/fastio.h"
#include "system/workerhost.h"
#include "testutil.h"

namespace quirn {
namespace {

// The same size and seed give the same text on every run. Each line's number comes from the length
// so far: with seed 3 the first line says 0 and, being 19 bytes long, makes the second say 57. The
// last line is cut to hit the size exactly.
std::string textOf(size_t size, unsigned seed)
{
    std::string text;
    while (text.size() < size)
        text += "line " + std::to_string(text.size() * seed % 977) + " of a member\n";
    text.resize(size);
    return text;
}

// Members packed (or stored, with their CRC) one after the other into one
// file, as in an archive; each member's offset and code length.
struct CodeFile {
    struct Member {
        std::string data;
        bool packed;
        int64_t offset;
        // For a stored member this is the data size plus 2 for the CRC word: 42 for 40 bytes, 2
        // for an empty member.
        int32_t codeLength;
        int text;
    };

    CodeFile(const test::TempDir &dir, const std::vector<std::pair<std::string, bool>> &members)
        : path(dir.file("codes"))
    {
        Crc16 crc;
        OutStream out(crc);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        out.use(fd);
        out.reset();
        Encoder encoder;
        int64_t at = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const auto &[data, packed] = members[i];
            InStream in(crc);
            in.own(::open(dir.write("member" + std::to_string(i), data).c_str(), O_RDONLY));
            int text = 0;
            int32_t length = 0;
            if (packed) {
                length = encoder.pack(in, out, static_cast<int32_t>(data.size()), text, false);
            } else {
                crc.reset();
                for (char c : data)
                    out.putByte(static_cast<uint8_t>(c));
                crc.update(reinterpret_cast<const uint8_t *>(data.data()), static_cast<int>(data.size()));
                out.putWord(crc.value);
                length = static_cast<int32_t>(data.size()) + 2;
            }
            list.push_back({data, packed, at, length, text});
            at += length;
        }
        out.flush();
        ::close(fd);
    }

    std::string path;
    std::vector<Member> list;
};

bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The workers a pool of eight makes when the address space left to the
// process holds room bytes more (in a child, whose limit goes with it).
int workersWithRoom(size_t room)
{
    const pid_t child = fork();
    if (child == 0) {
        size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = used + room;
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(100);
        UnpackPool pool(8, false);
        _exit(pool.workers());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// First of this program's tests: the stacks of threads that have ended are
// kept for new ones, which then take no new memory.
TEST(UnpackPool, ShortMemoryMakesFewerWorkers)
{
    if (underSanitizer())
        GTEST_SKIP() << "a sanitizer's run time takes address space of its own as it goes";
    size_t stack = 0;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_default_np(&attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    // The host may refuse a thread for reasons of its own: a pool has at
    // most the workers that memory holds.
    const size_t worker = stack + WORKER_MEMORY;
    EXPECT_GE(workersWithRoom(size_t{1} << 40), 2);
    EXPECT_LE(workersWithRoom(worker + worker / 2), 1);
    EXPECT_EQ(workersWithRoom(worker / 2), 0);
}

// The pool hands back every member's outcome in the order given, whichever
// worker finishes first, with the failure of each member its own: a full
// disk, an archive that cannot be read, a damaged code byte, bytes thrown
// away for a test.
TEST(UnpackPool, OutcomesInOrderEachWithItsOwnFailure)
{
    test::TempDir dir;
    CodeFile codes(dir, {{textOf(900000, 3), true},
                         {textOf(300, 5), true},
                         {textOf(40, 7), false},
                         {"", false},
                         {textOf(70000, 11), true},
                         {textOf(70000, 13), true},
                         {textOf(5000, 17), true}});
    {
        // A byte in the middle of the sixth member's code is damaged.
        const CodeFile::Member &damaged = codes.list[5];
        const int fd = ::open(codes.path.c_str(), O_RDWR);
        uint8_t byte = 0;
        ASSERT_EQ(::pread(fd, &byte, 1, damaged.offset + damaged.codeLength / 2), 1);
        byte ^= 0x40;
        ASSERT_EQ(::pwrite(fd, &byte, 1, damaged.offset + damaged.codeLength / 2), 1);
        ::close(fd);
    }
    const int archive = ::open(codes.path.c_str(), O_RDONLY);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_NE(full, -1);

    struct Case {
        int outFd;  // -2: a fresh file, -1: thrown away
        int archiveFd;
        bool intact;
        UnpackPool::Failure failure;
    };
    const Case cases[] = {
        {-2, archive, true, UnpackPool::Failure::none},
        {-2, archive, true, UnpackPool::Failure::none},
        {-2, archive, true, UnpackPool::Failure::none},
        {-2, archive, true, UnpackPool::Failure::none},
        {full, archive, true, UnpackPool::Failure::full},
        {-1, archive, false, UnpackPool::Failure::none},
        {-2, -1, false, UnpackPool::Failure::read},
    };
    UnpackPool pool(4, false);
    ASSERT_GE(pool.limit(), 7);
    std::vector<int> files;
    for (size_t i = 0; i < codes.list.size(); ++i) {
        const CodeFile::Member &member = codes.list[i];
        int out = cases[i].outFd;
        if (out == -2) {
            out = ::open(dir.file("out" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            files.push_back(out);
        }
        pool.submit({cases[i].archiveFd, member.offset, member.codeLength, static_cast<int32_t>(member.data.size()),
                     member.packed, member.text != 0, out, true, -1, {}});
    }
    EXPECT_EQ(pool.inFlight(), 7);
    for (size_t i = 0; i < codes.list.size(); ++i) {
        const UnpackPool::Outcome outcome = pool.takeOldest().outcome;
        EXPECT_EQ(outcome.intact, cases[i].intact) << i;
        EXPECT_EQ(outcome.failure, cases[i].failure) << i;
        EXPECT_FALSE(outcome.thrown) << i;
        if (cases[i].outFd == -2 && cases[i].intact) {
            EXPECT_EQ(test::readFile(dir.file("out" + std::to_string(i))), codes.list[i].data) << i;
        }
        if (cases[i].intact && cases[i].failure == UnpackPool::Failure::none) {
            Crc32 crc;
            crc.update(reinterpret_cast<const uint8_t *>(codes.list[i].data.data()),
                       static_cast<int>(codes.list[i].data.size()));
            EXPECT_EQ(outcome.crc32, crc.value) << i;
        }
    }
    EXPECT_EQ(pool.inFlight(), 0);
    for (int fd : files)
        ::close(fd);
    ::close(full);
    ::close(archive);
}

// Stopping cuts short the members in flight and forgets them; the pool
// then takes members again.
TEST(UnpackPool, StopForgetsTheMembersInFlight)
{
    test::TempDir dir;
    CodeFile codes(dir, {{textOf(2000000, 3), true}, {textOf(1000, 5), true}});
    const int archive = ::open(codes.path.c_str(), O_RDONLY);
    UnpackPool pool(2, true);
    for (const CodeFile::Member &member : codes.list)
        pool.submit({archive, member.offset, member.codeLength, static_cast<int32_t>(member.data.size()), true,
                     member.text != 0, -1, false, -1, {}});
    pool.stop();
    EXPECT_EQ(pool.inFlight(), 0);
    ASSERT_TRUE(pool.ready());
    const CodeFile::Member &member = codes.list[1];
    const int out = ::open(dir.file("again").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pool.submit({archive, member.offset, member.codeLength, static_cast<int32_t>(member.data.size()), true,
                 member.text != 0, out, false, -1, {}});
    EXPECT_TRUE(pool.takeOldest().outcome.intact);
    ::close(out);
    EXPECT_EQ(test::readFile(dir.file("again")), member.data);
    ::close(archive);
}

// A worker makes a member's file in the directory it is given, never over
// anything of that name (the member is then to be taken one by one); a
// stop deletes the files the workers made and closes the handles of the
// directories of the members in flight.
TEST(UnpackPool, WorkersMakeTheFilesOnlyWhereNothingHasTheName)
{
    test::TempDir dir;
    CodeFile codes(dir, {{textOf(3000, 3), true}, {textOf(2000, 5), true}, {textOf(500000, 7), true}});
    dir.write("taken", "already here");
    ASSERT_EQ(::symlink("taken", dir.file("link").c_str()), 0);
    const int archive = ::open(codes.path.c_str(), O_RDONLY);
    const auto job = [&](const CodeFile::Member &member, const char *name) {
        const int handle = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return UnpackPool::Job{archive, member.offset, member.codeLength, static_cast<int32_t>(member.data.size()),
                               true, member.text != 0, -1, false, handle, name};
    };
    const auto member = [](const UnpackPool::Job &made) {
        PendingMember pending;
        pending.command = 'X';
        pending.dirFd = made.dirFd;
        return pending;
    };
    UnpackPool pool(2, false);
    const struct {
        const char *name;
        UnpackPool::Failure failure;
    } cases[] = {{"fresh", UnpackPool::Failure::none},
                 {"taken", UnpackPool::Failure::notMade},
                 {"link", UnpackPool::Failure::notMade}};
    for (size_t i = 0; i < 3; ++i) {
        const UnpackPool::Job made = job(codes.list[i % 2], cases[i].name);
        pool.submit(made, member(made));
    }
    for (size_t i = 0; i < 3; ++i) {
        const UnpackPool::Turn turn = pool.takeOldest();
        EXPECT_EQ(turn.outcome.failure, cases[i].failure) << cases[i].name;
        EXPECT_EQ(turn.outcome.fd != -1, cases[i].failure == UnpackPool::Failure::none) << cases[i].name;
        if (turn.outcome.fd != -1)
            ::close(turn.outcome.fd);
        ::close(turn.member.dirFd);
    }
    EXPECT_EQ(test::readFile(dir.file("fresh")), codes.list[0].data);
    EXPECT_EQ(test::readFile(dir.file("taken")), "already here");

    const int before = ::dup(0);
    ::close(before);
    for (const char *name : {"cut", "short"}) {
        const UnpackPool::Job made = job(codes.list[name[0] == 'c' ? 2 : 1], name);
        pool.submit(made, member(made));
    }
    pool.stop();
    EXPECT_FALSE(std::ifstream(dir.file("cut")).good());
    EXPECT_FALSE(std::ifstream(dir.file("short")).good());
    const int after = ::dup(0);
    ::close(after);
    EXPECT_EQ(after, before) << "every handle of the members in flight is closed";
    ::close(archive);
}

}  // namespace
}  // namespace quirn
