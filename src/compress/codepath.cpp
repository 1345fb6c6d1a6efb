#include "compress/codepath.h"

#if QUIRN_WIDE_PATH
#include <cpuid.h>
#endif

namespace quirn {

#if QUIRN_WIDE_PATH
namespace {

bool bit(unsigned word, int n)
{
    return ((word >> n) & 1) != 0;
}

// The features of the x86-64-v3 level beyond those of x86-64-v2 (taken for
// granted where these are there), from the processor's identification.
bool hasX86_64V3()
{
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    // FMA, MOVBE, OSXSAVE, AVX, F16C.
    if (!bit(c, 12) || !bit(c, 22) || !bit(c, 27) || !bit(c, 28) || !bit(c, 29))
        return false;
    // The system saves the 128-bit and 256-bit registers.
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6)
        return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || !bit(b, 3) || !bit(b, 5) || !bit(b, 8))
        return false;  // BMI1, AVX2, BMI2
    return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && bit(c, 5);  // LZCNT
}

}  // namespace
#endif

CodePath hostCodePath()
{
#if QUIRN_WIDE_PATH
    return hasX86_64V3() ? CodePath::wide : CodePath::generic;
#else
    return CodePath::generic;
#endif
}

}  // namespace quirn
