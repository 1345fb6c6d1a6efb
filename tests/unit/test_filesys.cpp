// Splitting user paths, checking for directories and host forms of names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "system/filesys.h"
#include "testutil.h"

namespace quirn {
namespace {

// Table-driven checks of the helpers that take a user's path apart and turn names into ones the
// host file system can hold. In most tables a flag picks the rule set: off stands for the stricter
// FAT rules, with upper-case paths and 8.3 names, on for HPFS, where names may be long and keep
// most characters. The path and character tests work on strings alone, while the directory test
// builds a small tree in a temporary directory. A HostName keeps its truncation flag between
// calls, so the tests that reuse one object also check when that flag changes.
TEST(FileSys, ExtractPath)
{
    // start is the index of the file name in the rewritten path. The separator before the name is
    // dropped from dir ("C:a/b" gives "C:a" and 4) unless it marks the root: "C:/name" keeps "C:/"
    // and gives 3.
    const struct {
        int hpfs;
        const char *source, *rewritten, *dir;
        int start;
    } cases[] = {
        {1, "C:", "C:", "C:", 2},
        {1, "C:/name", "C:/name", "C:/", 3},
        {1, "C:x", "C:x", "C:", 2},
        {1, "C:a/b", "C:a/b", "C:a", 4},
        {1, "/name", "/name", "/", 1},
        {1, "/", "/", "/", 1},
        {1, "name", "name", "", 0},
        {1, "", "", "", 0},
        {1, "a/b/c", "a/b/c", "a/b", 4},
        {1, "Src\\Sub\\x.C", "Src/Sub/x.C", "Src/Sub", 8},
        {0, "Src\\sub/x.c", "SRC/SUB/X.C", "SRC/SUB", 8},
        {0, "c:name", "C:NAME", "C:", 2},
    };
    for (const auto &c : cases) {
        char source[PATH_BUFSIZE];
        char dir[PATH_BUFSIZE];
        // extractPath rewrites its argument in place, so it needs a writable copy and not the
        // literal of the table.
        std::strcpy(source, c.source);
        EXPECT_EQ(extractPath(source, dir, c.hpfs != 0), c.start) << c.source;
        EXPECT_STREQ(source, c.rewritten);
        EXPECT_STREQ(dir, c.dir) << c.source;
    }
}

// The name starts after the last slash or, without one, after the drive colon. A path that ends in
// a slash gives its own length, so "dir/" yields 4 and an empty name.
TEST(FileSys, FindFilenameStart)
{
    const struct {
        const char *path;
        int start;
    } cases[] = {{"a/b/c", 4}, {"C:x", 2}, {"C:/x", 3}, {"x", 0}, {"/x", 1}, {"", 0}, {"dir/", 4}};
    for (const auto &c : cases)
        EXPECT_EQ(findFilenameStart(c.path), c.start) << c.path;
}

TEST(FileSys, XlateChar)
{
    // Control characters and both slashes become '_' under either rule set; bytes from 0x80 up and
    // most punctuation are replaced for FAT only.
    const struct {
        char c;
        char fat, hpfs;
    } cases[] = {
        {' ', '_', ' '}, {'+', '_', '+'}, {'a', 'a', 'a'}, {'.', '.', '.'},
        {'-', '-', '-'}, {'\x1f', '_', '_'}, {'\x7f', '_', '_'}, {'\x80', '_', '\x80'},
        {'\x9b', '_', '\x9b'}, {'\xff', '_', '\xff'}, {'/', '_', '_'}, {'\\', '_', '_'},
        {'|', '_', '|'}, {'"', '_', '"'}, {'~', '~', '~'}, {',', '_', ','}, {';', '_', ';'},
        {'=', '_', '='}, {'[', '_', '['}, {']', '_', ']'}, {'*', '_', '*'}, {':', '_', ':'},
        {'\0' + 1, '_', '_'}, {'\n', '_', '_'},
    };
    for (const auto &c : cases) {
        // The cast prints the character's code on failure, since many of these cannot be shown as
        // text.
        EXPECT_EQ(xlateChar(c.c, false), c.fat) << int(c.c);
        EXPECT_EQ(xlateChar(c.c, true), c.hpfs) << int(c.c);
    }
}

TEST(FileSys, TruncFileName)
{
    // 45 characters over the 255 an HPFS name may have. A short extension is kept whole and the
    // base gives way: 253 + ".c" makes 255. A long one is first cut to its first three letters,
    // while FAT keeps the last three ("html" becomes "tml").
    const std::string longBase(300, 'b');
    const struct {
        int hpfs;
        std::string name, expected;
    } cases[] = {
        {0, "index.html", "index.tml"},
        {0, "abcdefghij", "abcdefgh.ij"},
        {0, "abcdefghijklmnop", "abcdefgh.nop"},
        {0, "file.tar.gz", "file_tar.gz"},
        {0, ".profile", "_profile"},
        {0, "README", "README"},
        {0, "A.B", "A.B"},
        {0, "my file+x.c", "my_file_.c"},
        {0, "abc.", "abc_"},
        {0, "na\xe9me", "na_me"},
        {0, "..", "__"},
        {1, "index.html", "index.html"},
        {1, "my file+x.c", "my file+x.c"},
        {1, "na\xe9me", "na\xe9me"},
        {1, "r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},
        {1, "c++0x_warning.h", "c++0x_warning.h"},
        {1, "a,b;c=d[e].f", "a,b;c=d[e].f"},
        {1, "tab\there", "tab_here"},
        {1, "back\\slash", "back_slash"},
        {1, "abc.", "abc."},
        {1, std::string(255, 'n'), std::string(255, 'n')},
        {1, longBase, std::string(255, 'b')},
        {1, longBase + ".c", std::string(253, 'b') + ".c"},
        {1, longBase + ".tar", std::string(251, 'b') + ".tar"},
        {1, longBase + ".longext", std::string(251, 'b') + ".lon"},
        {1, "short." + longBase, "short.bbb"},
        // the directory itself and its parent are never names
        {1, ".", "_"},
        {1, "..", "__"},
        {1, "...", "..."},
    };
    // One object serves all rows, so each call has to set the flag anew and not leave the previous
    // row's value.
    HostName form;
    for (const auto &c : cases) {
        EXPECT_EQ(form.truncFileName(c.name.c_str(), c.hpfs != 0), c.expected) << c.name;
        // The flag reports any change to the name, not only a shortening: "abc." becoming "abc_"
        // sets it too.
        EXPECT_EQ(form.isTruncated(), c.name != c.expected) << c.name;
    }
}

TEST(FileSys, EmptyNameKeepsTheTruncationFlag)
{
    HostName form;
    // The first name leaves the flag set and the second leaves it clear, so a call that forced
    // either value on an empty name would fail one of the rounds.
    for (const char *previous : {"abcdefghij", "abc"}) {
        form.truncFileName(previous, false);
        const int flag = form.isTruncated();
        EXPECT_STREQ(form.truncFileName("", false), "");
        EXPECT_EQ(form.isTruncated(), flag) << previous;
    }
}

TEST(FileSys, DirExists)
{
    test::TempDir dir;
    dir.write("file", "x");
    for (const char *name : {"sub", ".hidden", "readonly"})
        ASSERT_EQ(::mkdir(dir.file(name).c_str(), 0755), 0);
    // Without write permission the directory must still count as existing.
    ASSERT_EQ(::chmod(dir.file("readonly").c_str(), 0555), 0);
    // conflict means that the name is taken by something other than a directory: "file/" exists,
    // but as a plain file.
    const struct {
        std::string path;
        bool exists, conflict;
    } cases[] = {
        {dir.file("sub/"), true, false},
        {dir.file(".hidden/"), true, false},
        {dir.file("readonly/"), true, false},
        {dir.file("file/"), true, true},
        {dir.file("missing/"), false, false},
        {dir.file("missing/sub/"), false, false},
        // a directory in another case is another directory
        {dir.file("SUB/"), false, false},
        {dir.file("File/"), false, false},
        {dir.path() + "/", true, false},
        {"/", true, false},
    };
    for (const auto &c : cases) {
        // Starting from the opposite value proves that dirExists writes the flag in each case,
        // also when nothing is found.
        bool dirnameConflict = !c.conflict;
        EXPECT_EQ(dirExists(c.path.c_str(), true, dirnameConflict), c.exists) << c.path;
        EXPECT_EQ(dirnameConflict, c.conflict) << c.path;
    }
}

}  // namespace
}  // namespace quirn
