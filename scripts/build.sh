#!/usr/bin/env bash
# Sets up the Debian packages and builds quillrake into build/release: one self-contained executable
# (QR_STATIC, off in CMake by default, see cmake/static.cmake; the first build also builds a static libcurl
# into build/deps). Extra arguments go to the CMake configure, after ours.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQR_TESTS=OFF -DQR_STATIC=ON "$@" >/dev/null
cmake --build build/release --target quillrake
