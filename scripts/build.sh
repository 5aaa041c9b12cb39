#!/usr/bin/env bash
# Sets up the Debian packages and builds quillrake into build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQR_TESTS=OFF "$@" >/dev/null
cmake --build build/release --target quillrake
