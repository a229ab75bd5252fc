#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer,
#   the threaded core under ThreadSanitizer,
#   the parser fuzz targets (clang + libFuzzer) for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

JOBS=$(nproc)
GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
FUZZ_SECONDS=${FUZZ_SECONDS:-30}

# Tests never touch the real home folder or the user's buses.
export LORVEY_TEST_ROOT=${LORVEY_TEST_ROOT:-$(mktemp -d /tmp/lorvey-test.XXXXXX)}
trap 'rm -rf "$LORVEY_TEST_ROOT"' EXIT
export HOME="$LORVEY_TEST_ROOT/home" XDG_CONFIG_HOME="$LORVEY_TEST_ROOT/config" \
       XDG_RUNTIME_DIR="$LORVEY_TEST_ROOT/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

status=0

# ThreadSanitizer: the core library and its tests only.
cmake -S . -B build/tsan "${GEN[@]}" -DCMAKE_BUILD_TYPE=Debug -DLORVEY_SANITIZE=thread \
      -DLORVEY_GUI=OFF -DLORVEY_BENCH=OFF >/dev/null
if cmake --build build/tsan -j"$JOBS" --target test_core 2>/dev/null || cmake --build build/tsan -j"$JOBS"; then
  # Older ThreadSanitizer runtimes cannot map their shadow with wide ASLR.
  if ! (cd build/tsan && setarch "$(uname -m)" -R ctest --output-on-failure -j"$JOBS" -L '^core$'); then
    echo "test.sh: ThreadSanitizer run failed" >&2
    status=1
  fi
else
  status=1
fi

# Fuzz targets, run side by side for a bounded time each.
cmake -S . -B build/fuzz "${GEN[@]}" -DCMAKE_BUILD_TYPE=Debug -DLORVEY_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
if cmake --build build/fuzz -j"$JOBS"; then
  pids=()
  for target in build/fuzz/fuzz_*; do
    [[ -x "$target" ]] || continue
    name=$(basename "$target")
    corpus="build/fuzz/corpus-$name"
    mkdir -p "$corpus"
    seeds=()
    [[ -d "fuzz/seeds/$name" ]] && seeds=("fuzz/seeds/$name")
    "$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 \
      "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  for entry in "${pids[@]}"; do
    if wait "${entry%%:*}"; then
      echo "fuzz ${entry#*:}: no crash in ${FUZZ_SECONDS}s"
    else
      echo "fuzz ${entry#*:}: FAILED" >&2
      tail -n 60 "build/fuzz/${entry#*:}.log" >&2
      status=1
    fi
  done
else
  status=1
fi

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer.
cmake -S . -B build/asan "${GEN[@]}" -DCMAKE_BUILD_TYPE=Debug -DLORVEY_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j"$JOBS"
if ! (cd build/asan && ctest --output-on-failure -j"$JOBS"); then
  status=1
fi

exit $status
