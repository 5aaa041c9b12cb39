#!/usr/bin/env bash
# The whole test suite: a warnings-as-errors build with every test, linked like the shipped binary
# (QR_STATIC: the end-to-end tests drive a self-contained quillrake, and a test checks that it is one), then
# the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, linked against the system libraries.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQR_WERROR=ON -DQR_STATIC=ON >/dev/null
cmake --build build/test -j "$jobs"
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQR_WERROR=ON -DQR_SANITIZE=ON -DQR_STATIC=OFF >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 600 -L unit)

# The README's build command must yield the self-contained executable that ships.
bash scripts/build.sh
bash tests/static/self_contained.sh build/release/quillrake
