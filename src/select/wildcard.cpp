#include "select/wildcard.h"

#include <cstring>

#include "system/error.h"

namespace quirn {

const char QRNX_MATCH_EXT[] = {'.', WILD_SET, 'Q', 'q', WILD_SETEND, WILD_SET, 'R', 'r', WILD_SETEND,
                               WILD_SET, 'N', 'n', WILD_SETEND, '\0'};
const char WILD_MATCH_ALL[] = "*";

namespace {

// Compiles one source pattern into the caller's buffer.
class Compiler {
public:
    Compiler(const char *source, char *compiled) : source_(source), pos_(source), out_(compiled) {}

    int run()
    {
        while (*pos_ != '\0') {
            const char c = *pos_++;
            switch (c) {
            case '*':
                star();
                break;
            case '?':
                append(WILD_ANY);
                break;
            case '#':
                append(escaped());
                break;
            case '[':
                set();
                break;
            default:
                append(c);
            }
        }
        out_[count_] = '\0';
        return count_ + 1;
    }

private:
    [[noreturn]] void malformed() { error(err41BadWildcardFormat, source_); }

    // Keeps room for the terminator within the compiled form's limit.
    void append(char byte)
    {
        if (count_ >= WILD_BUFSIZE - 2)
            error(err42WildcardTooComplex);
        out_[count_++] = byte;
    }

    char escaped()
    {
        if (*pos_ == '\0')
            malformed();
        return *pos_++;
    }

    // A run of stars and question marks: the question marks go first, since
    // "*?" and "?*" select the same names and a star is then always followed
    // by a literal or a set.
    void star()
    {
        int anyCount = 0;
        for (; *pos_ == '*' || *pos_ == '?'; ++pos_)
            anyCount += (*pos_ == '?');
        for (; anyCount > 0; --anyCount)
            append(WILD_ANY);
        append(*pos_ == '\0' ? WILD_STAR_END : WILD_STAR);
    }

    void set()
    {
        if (*pos_ == '^' || *pos_ == '!') {
            append(WILD_NOTSET);
            ++pos_;
        } else {
            append(WILD_SET);
        }
        if (*pos_ == ']' || *pos_ == '-')
            malformed();
        bool rangeOpen = false;    // a '-' was read: the next member is a high end
        bool rangeClosed = false;  // the last member was a high end
        for (;;) {
            char c = *pos_;
            if (c == '\0')
                malformed();
            ++pos_;
            if (c == ']') {
                if (rangeOpen)
                    malformed();
                append(WILD_SETEND);
                return;
            }
            if (c == '-') {
                // A high end cannot start a second range: "[a-b-c]" is refused.
                if (rangeOpen || rangeClosed)
                    malformed();
                const char low = out_[count_ - 1];
                out_[count_ - 1] = WILD_SET;
                append(low);
                rangeOpen = true;
                continue;
            }
            if (c == '#')
                c = escaped();
            append(c);
            rangeClosed = rangeOpen;
            rangeOpen = false;
        }
    }

    const char *source_;
    const char *pos_;
    char *out_;
    int count_ = 0;
};

char fold(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Tests the folded character x against the set that opens at pattern[i] and
// leaves i behind the set. A set cut short by the terminator ends there.
bool inSet(const char *pattern, int &i, char x)
{
    const bool negated = pattern[i++] == WILD_NOTSET;
    bool found = false;
    while (pattern[i] != WILD_SETEND && pattern[i] != '\0') {
        if (pattern[i] == WILD_SET && pattern[i + 1] != '\0' && pattern[i + 2] != '\0') {
            const auto low = static_cast<signed char>(fold(pattern[i + 1]));
            const auto high = static_cast<signed char>(fold(pattern[i + 2]));
            const auto value = static_cast<signed char>(x);
            found = found || (low <= value && value <= high);
            i += 3;
        } else {
            found = found || fold(pattern[i]) == x;
            ++i;
        }
    }
    if (pattern[i] == WILD_SETEND)
        ++i;
    return found != negated;
}

// Whether the element at pattern[i] matches the character c.
bool elementMatches(const char *pattern, int i, char c)
{
    switch (pattern[i]) {
    case WILD_ANY:
        return true;
    case WILD_SET:
    case WILD_NOTSET:
        return inSet(pattern, i, fold(c));
    default:
        return fold(pattern[i]) == fold(c);
    }
}

// One match of a name against a compiled pattern, with the places at which
// a star may scan again when an attempt fails.
class Matcher {
public:
    Matcher(const char *pattern, const char *name) : pattern_(pattern), name_(name) {}

    int run()
    {
        int i = 0;
        int j = 0;
        while (!attempt(i, j)) {
            if (queueFront_ == queueEnd_)
                return 0;
            i = starQueue_[queueFront_];
            j = nameQueue_[queueFront_];
            ++queueFront_;
        }
        return 1;
    }

private:
    static constexpr int QUEUE_SIZE = 50;

    void saveState(int starIndex, int nameIndex)
    {
        if (queueEnd_ == QUEUE_SIZE)
            return;
        starQueue_[queueEnd_] = starIndex;
        nameQueue_[queueEnd_] = nameIndex;
        ++queueEnd_;
    }

    // The star at pattern[starIndex]: moves j to the first place from which
    // the element behind the star can match, and saves the next place to try.
    bool passStar(int starIndex, int &j)
    {
        int k = j;
        while (name_[k] != '\0' && !elementMatches(pattern_, starIndex + 1, name_[k]))
            ++k;
        if (name_[k] == '\0')
            return false;
        saveState(starIndex, k > j ? k : k + 1);
        j = k;
        return true;
    }

    // One attempt to match from pattern index i and name index j.
    bool attempt(int i, int j)
    {
        for (;;) {
            const char element = pattern_[i];
            switch (element) {
            case '\0':
                return name_[j] == '\0';
            case WILD_STAR_END:
                return true;
            case WILD_STAR:
                if (!passStar(i, j))
                    return false;
                ++i;
                break;
            case WILD_ANY:
                if (name_[j] == '\0')
                    return false;
                ++i;
                ++j;
                break;
            case WILD_SET:
            case WILD_NOTSET:
                if (name_[j] == '\0' || !inSet(pattern_, i, fold(name_[j])))
                    return false;
                ++j;
                break;
            default:
                if (fold(element) != fold(name_[j]))
                    return false;
                ++i;
                ++j;
            }
        }
    }

    const char *pattern_;
    const char *name_;
    // Saved states: the index of a star element in the pattern and the index
    // in the name from which that star scans again (was srcQueue, destQueue).
    int starQueue_[QUEUE_SIZE] = {};
    int nameQueue_[QUEUE_SIZE] = {};
    int queueEnd_ = 0;
    int queueFront_ = 0;
};

int sameName(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (fold(*a) != fold(*b))
            return 0;
    return *a == *b;
}

}  // namespace

int hasWildcards(const char *name, int length)
{
    for (int i = 0; i < length && name[i] != '\0'; ++i)
        if (name[i] == '*' || name[i] == '?' || name[i] == '[' || name[i] == '#')
            return 1;
    return 0;
}

int strHasWildcards(const char *name)
{
    return hasWildcards(name, static_cast<int>(std::strlen(name)));
}

int compileString(const char *source, char *compiled)
{
    return Compiler(source, compiled).run();
}

int matchString(const char *pattern, const char *name, int wildcard)
{
    return wildcard ? Matcher(pattern, name).run() : sameName(pattern, name);
}

}  // namespace quirn
