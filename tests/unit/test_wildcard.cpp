// Compiling and matching wildcard patterns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "select/wildcard.h"
#include "testutil.h"

namespace quirn {
namespace {

// Returns the code bytes without their terminator, which compileString counts in the length it
// returns: "*" gives length 2 and a string of one byte. For well-formed patterns only, since a
// malformed one ends the run with level 203 instead of returning.
std::string compiled(const std::string &source)
{
    char buffer[WILD_BUFSIZE];
    const int length = compileString(source.c_str(), buffer);
    // Equal lengths also show that no zero byte lies inside the code, where a matcher would take
    // it for the end.
    EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)) + 1) << source;
    return std::string(buffer, length - 1);
}

// Matches against a compiled pattern held in a block of exactly its size, so
// that a read beyond its terminator is caught by the address sanitizer.
int matches(const std::string &source, const std::string &name)
{
    const std::string code = compiled(source);
    std::vector<char> pattern(code.begin(), code.end());
    // compiled() dropped the terminator, so it is put back as the last byte of the block.
    pattern.push_back('\0');
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    return matchString(pattern.data(), text.data(), true);
}

// A pattern followed by the compiled archive extension.
std::string withExtension(const char *pattern)
{
    // The fragment is already in compiled form, yet goes through compileString with the rest in
    // matches(); this works because compilation leaves it unchanged, as the last case of
    // CompiledForms checks.
    std::string text(pattern);
    text += QRNX_MATCH_EXT;
    return text;
}

TEST(Wildcard, CompiledForms)
{
    // In the expected codes a star is 1 at the end of the pattern and 2 before anything else, and
    // a question mark is 3. A set opens with 4, or 5 when negated, and closes with 6; inside it a
    // further 4 announces the two ends of a range, so "[a-c]" becomes 4, 4, a, c, 6.
    const struct {
        std::string source, expected;
    } cases[] = {
        {"*", "\1"},
        {"a**", "a\1"},
        {"*.*", "\2.\1"},
        {"[a-c]", "\4\4ac\6"},
        {"[^a-c]", "\5\4ac\6"},
        {"[!x]", "\5x\6"},
        {"[xa-c]", "\4x\4ac\6"},
        {"[#]]", "\4]\6"},
        {"[#--z]", "\4\4-z\6"},
        {"##", "#"},
        {"a#b", "ab"},
        {"#*", "*"},
        {"plain name.txt", "plain name.txt"},
        {"a\\b/c", "a\\b/c"},
        // a star is moved behind the question marks of its run
        {"*?x", "\3\2x"},
        {"a*?*?", "a\3\3\1"},
        {withExtension("n"), withExtension("n")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compiled(c.source), c.expected) << c.source;
}

TEST(Wildcard, MalformedPatternsAreRefused)
{
    // Among these are empty sets, ranges lacking an end, a range end reused as the start of
    // another, sets left open and a # with nothing after it to quote.
    for (const char *source : {"[]]", "[-a]", "[a-]", "[a--b]", "[abc", "abc#", "[^]", "[!-a]", "[",
                               "[#", "[a#", "[a-b-c]"}) {
        const auto result = test::runCaptured([&] {
            char buffer[WILD_BUFSIZE];
            compileString(source, buffer);
        });
        EXPECT_EQ(result.exitLevel, 203) << source;
        EXPECT_EQ(result.output, std::string("\nError: Bad wildcard format in ") + source + "\n");
    }
}

TEST(Wildcard, CompiledFormHoldsAtMost99Bytes)
{
    // 98 codes and the terminator make 99 bytes. The set compiles to five codes, so 48 + 5 + 45 is
    // again 98.
    EXPECT_EQ(compiled(std::string(98, 'a')).size(), 98u);
    EXPECT_EQ(compiled(std::string(48, 'a') + "[a-b]" + std::string(45, 'b')).size(), 98u);
    // The limit applies to the compiled form: 47 + 5 + 47 is 99 codes, one too many. The 200 stars
    // shrink to one, which after 98 question marks also makes 99.
    for (const std::string &source :
         {std::string(99, 'a'), std::string(47, 'a') + "[a-b]" + std::string(47, 'b'),
          std::string(300, 'x'), std::string(200, '*') + std::string(98, '?')}) {
        const auto result = test::runCaptured([&] {
            char buffer[WILD_BUFSIZE];
            compileString(source.c_str(), buffer);
        });
        EXPECT_EQ(result.exitLevel, 203) << source;
        EXPECT_EQ(result.output, "\nError: Wildcard expression too complex\n");
    }
}

TEST(Wildcard, Matching)
{
    // As signed bytes \x80 is -128 and z is 122, so \xe9 (-23) and 5 (53) lie between them, while
    // a range from a (97) down to -128 is empty. The characters { and [ differ by 32 just as a
    // letter's two cases do, so folding by that bit alone would wrongly match them.
    const struct {
        std::string pattern, name;
        int expected;
    } cases[] = {
        {"*", "", 1},
        {"*", "any.thing", 1},
        {"*.*", "a.b", 1},
        {"*.*", "README", 0},
        {"a**", "abc", 1},
        {"*A", "xa", 1},
        {"*a", "XA", 1},
        {"*ab", "aab", 1},
        {"*x*y", "axbxcy", 1},
        {"*x*y", "axbxc", 0},
        {"*.c", "a.b.c", 1},
        {"*.c", "a.b.c.d", 0},
        {"[a-c]", "B", 1},
        {"[^a-c]", "d", 1},
        {"[^a-c]", "b", 0},
        {"[^a-c]", "", 0},
        {"a[^x]", "a", 0},
        {"[xa-c]", "x", 1},
        {"[xa-c]", "a", 1},
        {"[xa-c]", "b", 1},
        {"[xa-c]", "c", 1},
        {"[xa-c]", "d", 0},
        {"[#]]", "]", 1},
        {"##", "#", 1},
        {"a#b", "ab", 1},
        {"a#b", "a#b", 0},
        {"?", "", 0},
        {"a?", "a", 0},
        {"a?", "ab", 1},
        {"abc", "ABC", 1},
        {"abc", "abcd", 0},
        // ranges compare signed bytes: 128..255 come before 0..127
        {"[\x80-z]", "\xe9", 1},
        {"[\x80-z]", "5", 1},
        {"[a-\x80]", "b", 0},
        // only a to z fold
        {"a{", "A[", 0},
        // a star followed by a set or by any character
        {"*[ch]", "main.c", 1},
        {"*[ch]", "main.o", 0},
        {"*.[^o]", "x.c", 1},
        {"*.[^o]", "x.o", 0},
        {"*?.c", "ab.c", 1},
        {"*?.c", ".c", 0},
        {"*?", "", 0},
        {"*?", "a", 1},
        {withExtension("n"), "n.qrn", 1},
        {withExtension("n"), "N.QRN", 1},
        {withExtension("n"), "n.qRn", 1},
        {withExtension("n"), "n.qrnx", 0},
        {withExtension("*"), "back.up.Qrn", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.expected) << c.pattern << " / " << c.name;
}

TEST(Wildcard, ExtensionFragmentMatchesOnItsOwn)
{
    // The fragment is passed straight to matchString, without compileString, so it must be a
    // complete pattern by itself.
    for (const char *name : {".qrn", ".QRN", ".qRn"})
        EXPECT_TRUE(matchString(QRNX_MATCH_EXT, name, true)) << name;
    EXPECT_FALSE(matchString(QRNX_MATCH_EXT, ".qrnx", true));
}

TEST(Wildcard, PlainComparison)
{
    // With false the names are compared whole, ignoring case. The longer name is tried on either
    // side, so that a common beginning is not enough.
    EXPECT_TRUE(matchString("ReadMe.TXT", "readme.txt", false));
    EXPECT_FALSE(matchString("ReadMe.TXT", "readme.txt2", false));
    EXPECT_FALSE(matchString("readme.txt2", "ReadMe.TXT", false));
    EXPECT_FALSE(matchString("*", "x", false));
}

// The results of the matches are not checked; what counts is that no read leaves the exactly sized
// blocks made by matches().
TEST(Wildcard, BrokenCodesFromTheSourceStayInBounds)
{
    // The codes 1 to 6 pass through compilation; broken sets made of them
    // end at the terminator.
    for (const char *source : {"\4", "a\4", "\4\4", "\4\4a", "\5\4a\4", "\2", "*\4b"})
        for (const char *name : {"", "a", "ab", "\4"})
            matches(source, name);
}

TEST(Wildcard, ManyAlternativesEndTheSearch)
{
    // More alternatives than are kept: the match gives up, it does not hang.
    EXPECT_EQ(matches("*a*a*a*a*a*a*b", std::string(200, 'a')), 0);
    // Two stars stay within what is kept: the second passes over the remaining 29 letters to reach
    // the b.
    EXPECT_EQ(matches("*a*b", std::string(30, 'a') + "b"), 1);
}

TEST(Wildcard, MetacharacterTest)
{
    const struct {
        const char *name;
        bool expected;
    } cases[] = {{"abc", false}, {"a*", true}, {"a?", true}, {"[x", true}, {"a#", true}, {"a]^!-/\\", false}, {"", false}};
    for (const auto &c : cases)
        EXPECT_EQ(strHasWildcards(c.name), c.expected) << c.name;
    // The second argument bounds the search: the star is the third character, so a count of 2
    // stops before it.
    EXPECT_FALSE(hasWildcards("ab*", 2));
    EXPECT_TRUE(hasWildcards("ab*", 3));
}

}  // namespace
}  // namespace quirn
