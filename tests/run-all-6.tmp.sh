#!/usr/bin/env bash
# Builds the programs and runs the whole test suite twice: a normal build,
# then a build with the address and undefined-behaviour sanitizers. Tests
# and benchmarks are asked for by name, so a build directory configured
# for the programs alone gets them too.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=6

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIRN_WERROR=ON \
    -DQUIRN_BUILD_TESTS=ON -DQUIRN_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The sanitizer build uses the second compiler, so both stay warning-free.
sanitize_cxx=$(command -v clang++ || command -v g++)
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUIRN_SANITIZE=ON -DQUIRN_WERROR=ON \
    -DQUIRN_BUILD_TESTS=ON -DCMAKE_CXX_COMPILER="$sanitize_cxx" >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
