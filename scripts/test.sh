#!/usr/bin/env bash
# The whole test suite, in two builds:
# 1. The README's build command (scripts/build.sh) with the tests added to its tree and warnings as errors:
#    the end-to-end tests drive the very executable that ships, and a test checks that it is self-contained.
# 2. The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, linked against the system libraries.
# Before both, every C++ source must be formatted as .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/deps.sh
find src tests bench \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 clang-format --dry-run -Werror

bash scripts/build.sh -DQR_TESTS=ON -DQR_WERROR=ON
cmake --build build/release -j "$jobs"
(cd build/release && ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQR_WERROR=ON -DQR_SANITIZE=ON -DQR_STATIC=OFF >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 600 -L unit)
