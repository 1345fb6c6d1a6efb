// A printf format checked while compiling: Format<Args...> is made only from
// a format whose conversions take exactly the given argument types, in order
// (a string for %s, an integer of int's width after promotion for %d, %u, %c
// and %x, a long for %ld ...). A format that does not fit them, or that is
// not known while compiling, is a compile error at the place that names it.
#pragma once

#include <cstddef>
#include <type_traits>

namespace quirn {

namespace format_check {

// What a conversion takes: the kind of argument and, for integers, the
// width it has once promoted.
enum class Takes { string, integer, floating, pointer };

struct Conversion {
    Takes takes;
    std::size_t width;
};

constexpr bool isFlag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The width that the length modifier at text[at] gives an integer
// conversion; at moves past the modifier.
constexpr std::size_t integerWidth(const char *text, std::size_t &at)
{
    switch (text[at]) {
    case 'h':
        at += text[at + 1] == 'h' ? 2 : 1;
        return sizeof(int);
    case 'l':
        if (text[at + 1] == 'l') {
            at += 2;
            return sizeof(long long);
        }
        ++at;
        return sizeof(long);
    case 'z':
        ++at;
        return sizeof(std::size_t);
    case 'j':
        ++at;
        return sizeof(long long);
    case 't':
        ++at;
        return sizeof(std::ptrdiff_t);
    default:
        return sizeof(int);
    }
}

// The conversion whose length modifier or letter is at text[at]; at moves
// to the letter. False for a conversion this check does not know.
constexpr bool conversionAt(const char *text, std::size_t &at, Conversion &conversion)
{
    const std::size_t width = integerWidth(text, at);
    switch (text[at]) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        conversion = {Takes::integer, width};
        return true;
    case 's':
        conversion = {Takes::string, 0};
        return true;
    case 'p':
        conversion = {Takes::pointer, 0};
        return true;
    case 'f': case 'e': case 'g': case 'E': case 'G':
        conversion = {Takes::floating, 0};
        return true;
    default:
        return false;
    }
}

template <typename T>
constexpr bool fits(Conversion conversion)
{
    using Given = std::decay_t<T>;
    switch (conversion.takes) {
    case Takes::string:
        return std::is_same_v<Given, char *> || std::is_same_v<Given, const char *>;
    case Takes::pointer:
        return std::is_pointer_v<Given>;
    case Takes::floating:
        return std::is_floating_point_v<Given>;
    case Takes::integer:
        if constexpr (std::is_integral_v<Given>)
            return sizeof(decltype(+Given{})) == conversion.width;
        return false;
    }
    return false;
}

// Walks the conversions of a format against the argument types; false when
// a conversion has no argument, an argument of another type or one it does
// not know, or when arguments are left over.
template <typename... Args>
consteval bool matches(const char *text)
{
    constexpr std::size_t count = sizeof...(Args);
    // Each argument's test, by position; an empty pack still needs a slot.
    bool (*const tests[count + 1])(Conversion) = {fits<Args>..., nullptr};
    std::size_t used = 0;
    auto take = [&](Conversion conversion) {
        return used < count && tests[used++](conversion);
    };
    // A field width or a precision at text[at]: digits, or '*' for an int
    // argument.
    auto skipCount = [&](std::size_t &at) {
        if (text[at] != '*') {
            while (isDigit(text[at]))
                ++at;
            return true;
        }
        ++at;
        return take({Takes::integer, sizeof(int)});
    };
    for (std::size_t at = 0; text[at] != '\0'; ++at) {
        if (text[at] != '%')
            continue;
        ++at;
        if (text[at] == '%')
            continue;
        while (isFlag(text[at]))
            ++at;
        if (!skipCount(at))
            return false;
        if (text[at] == '.' && !skipCount(++at))
            return false;
        Conversion conversion{};
        if (!conversionAt(text, at, conversion) || !take(conversion))
            return false;
    }
    return used == count;
}

}  // namespace format_check

template <typename... Args>
class Format {
public:
    // Not a constant expression (and so a compile error) when the format
    // does not fit the arguments.
    consteval Format(const char *text) : text_(text)
    {
        if (!format_check::matches<Args...>(text))
            throw "the format's conversions do not fit its arguments";
    }

    const char *text() const { return text_; }

private:
    const char *text_;
};

}  // namespace quirn
