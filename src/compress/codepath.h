// The code paths of the coder's hot loops. Every build has the generic
// path, compiled for the build's own target; an x86-64 build also has the
// wide path, the same loops compiled for the x86-64-v3 level (AVX2, BMI1
// and BMI2, FMA, LZCNT, MOVBE), taken where the processor has it. Both
// paths give the same bytes.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUIRN_WIDE_PATH 1
#else
#define QUIRN_WIDE_PATH 0
#endif

namespace quirn {

enum class CodePath { generic, wide };

// The wide path where the build has it and the processor (and the system,
// which must keep the 256-bit registers) runs it; else the generic one.
CodePath hostCodePath();

}  // namespace quirn
