// Wildcard patterns: compiling a typed pattern into its compact byte form and
// matching names against it, ignoring the case of the letters a to z.
#pragma once

namespace quirn {

// Element codes of a compiled pattern; every other byte is a literal.
constexpr char WILD_STAR_END = 1;  // a star with nothing behind it
constexpr char WILD_STAR = 2;      // a star with more pattern behind it
constexpr char WILD_ANY = 3;       // any one character
constexpr char WILD_SET = 4;       // opens a set; inside one, starts a range
constexpr char WILD_NOTSET = 5;    // opens a negated set
constexpr char WILD_SETEND = 6;    // closes a set

// Size of the buffer a compiled pattern is written to; the compiled form,
// terminator included, holds at most WILD_BUFSIZE - 1 bytes.
constexpr int WILD_BUFSIZE = 100;

// The archive extension as a compiled fragment: ".[Qq][Rr][Nn]".
extern const char QRNX_MATCH_EXT[];

// The pattern that selects everything.
extern const char WILD_MATCH_ALL[];

// 1 when one of the first length bytes of name is '*', '?', '[' or '#'.
int hasWildcards(const char *name, int length);
int strHasWildcards(const char *name);

// Compiles source into compiled (WILD_BUFSIZE bytes) and returns the length
// including the terminator. A malformed pattern ends the run with err41BadWildcardFormat, one
// whose compiled form is too long with err42WildcardTooComplex. The codes 1 to 6 in the source
// are copied unchanged, so a compiled fragment can be appended to a name.
int compileString(const char *source, char *compiled);

// With wildcard 0: 1 when pattern and name are equal apart from case. Else
// pattern is a compiled pattern and the result is 1 when name matches it.
int matchString(const char *pattern, const char *name, int wildcard);

}  // namespace quirn
