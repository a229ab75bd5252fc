#!/usr/bin/env bash
# Installs what is missing, builds a Release tree and starts the program;
# arguments pass through.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh run
GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
cmake -S . -B build/release "${GEN[@]}" -DCMAKE_BUILD_TYPE=Release -DLORVEY_TESTS=OFF -DLORVEY_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target lorvey-remote
exec build/release/lorvey-remote "$@"
