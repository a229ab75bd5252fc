#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, every
#     fuzz seed and regression input replayed among its tests;
#   the core without a window (LORVEY_GUI=OFF, Release) and its tests;
#   every test that starts threads under ThreadSanitizer;
#   the fuzz targets (clang + libFuzzer) for a bounded time each.
#
#   ./test.sh           all of the above (what CI runs)
#   ./test.sh --quick   the AddressSanitizer + UndefinedBehaviorSanitizer tree alone
#
# Run as root (CI is), a test that would skip for want of root, network
# namespaces, a display or a helper program fails instead: a green run has
# run them all. As a normal user such tests skip, and the run lists why.
set -euo pipefail
cd "$(dirname "$0")"

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *)
    echo "usage: ./test.sh [--quick]" >&2
    exit 2
    ;;
esac

./scripts/install-deps.sh test

JOBS=$(nproc)
# One compile more than cores, as ninja's own default has it, so that none
# idles while a compiler reads or writes.
BUILD_JOBS=$((JOBS + 1))
# Most tests wait on sockets, timers and helper programs more than they
# compute: two at a time per core keep the cores busy.
TEST_JOBS=$((JOBS * 2))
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
# Whatever the caller's locale, helper programs such as gdbus print UTF-8.
export LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GLib's own races, never the project's (the file says why for each).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-glib.supp}
if [[ $(id -u) -eq 0 ]]; then
  export LORVEY_REQUIRE_ALL_TESTS=1
else
  unset LORVEY_REQUIRE_ALL_TESTS
fi

status=0
skipped=()  # "reason<TAB>tree: test" for every test that skipped
failed=()   # each step or test that failed, named again at the end, since
            # a log seen only by its tail would lose them

fail() {
  failed+=("$1")
  status=1
}

# The layers of src/ include each other in one direction only.
python3 scripts/include-graph.py || fail "the include graph of src/"

# lld links the sanitized test programs in about a third of ld's time. A
# tree that does not configure is named at the end, and not built.
configure() {
  local tree=$1
  shift
  if ! cmake -S . -B "$tree" "${GEN[@]}" -DCMAKE_BUILD_TYPE=Debug -DLORVEY_WERROR=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld "$@" >/dev/null; then
    fail "the configure of $tree"
    return 1
  fi
}

# Builds a tree and runs its ctest (extra arguments pass to ctest), noting the
# tests that skipped, with the reason each gave, and those that failed.
build_and_test() {
  local tree=$1
  shift
  if ! cmake --build "$tree" -j"$BUILD_JOBS"; then
    fail "the build of $tree"
    return
  fi
  local junit="$PWD/$tree/ctest-junit.xml"
  rm -f "$junit"
  local ok=0
  (cd "$tree" && "${WRAP[@]}" ctest --output-on-failure -j"$TEST_JOBS" --output-junit "$junit" "$@") || ok=1
  local before=${#failed[@]}
  if [[ -f "$junit" ]]; then
    local kind reason name
    while IFS=$'\t' read -r kind reason name; do
      if [[ $kind == skip ]]; then
        skipped+=("$reason"$'\t'"${tree#build/}: $name")
      else
        fail "${tree#build/}: $name"
      fi
    done < <(outcomes_in "$junit")
  fi
  if ((ok != 0 && ${#failed[@]} == before)); then fail "ctest in $tree"; fi
}

# "skip<TAB>reason<TAB>test" for each test that ctest's JUnit report marks as
# not run, the reason being what GoogleTest printed under its "Skipped" line;
# "fail<TAB>-<TAB>test" for each that failed.
outcomes_in() {
  python3 - "$1" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") == "fail":
        print(f"fail\t-\t{case.get('name')}")
        continue
    if case.get("status") != "notrun":
        continue
    out = case.findtext("system-out") or ""
    m = re.search(r": Skipped\n(.*?)(?:\n\s*\n|\nGoogle Test trace:|\n\[  SKIPPED \]|$)", out, re.S)
    reason = " ".join(m.group(1).split()) if m and m.group(1).strip() else "(no reason given)"
    print(f"skip\t{reason}\t{case.get('name')}")
PY
}

# Each name that tests/slow_tests.cmake gives a cost to is a test of the
# tree's JUnit report: a renamed test would lose its cost without a word.
costs_without_a_test() {
  python3 - tests/slow_tests.cmake "$1" <<'PY'
import re, sys
import xml.etree.ElementTree as ET
text = re.sub(r"(?m)^\s*#.*$", "", open(sys.argv[1]).read())
named = []
for args in re.findall(r"set_tests_properties\((.*?)\bPROPERTIES\b", text, re.S):
    named += [q or b for q, b in re.findall(r'"([^"]*)"|(\S+)', args)]
tests = {case.get("name") for case in ET.parse(sys.argv[2]).getroot().iter("testcase")}
for name in named:
    if name not in tests:
        print(name)
PY
}

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, each
# folder compiled as one batch, so that two files of a folder that define
# one file-local name fail here. Of the benches, when the headless tree
# follows, only the window's: that tree builds the others.
WRAP=()
asan_benches=()
if ((quick == 0)); then asan_benches=(-DLORVEY_BENCH_WINDOW_ONLY=ON); fi
if configure build/asan -DLORVEY_SANITIZE=address,undefined -DLORVEY_UNITY_WHOLE=ON "${asan_benches[@]}"; then
  build_and_test build/asan
  # This tree builds every test, so every cost has its test here.
  if [[ -f build/asan/ctest-junit.xml ]]; then
    while IFS= read -r name; do
      echo "tests/slow_tests.cmake: no test is named $name" >&2
      fail "tests/slow_tests.cmake: a cost for \"$name\", which no test is named"
    done < <(costs_without_a_test build/asan/ctest-junit.xml)
  fi
fi

if ((quick == 0)); then
  # The core without a window (LORVEY_GUI=OFF), so that the option keeps
  # building: its tests and the benches that need no window, in Release.
  if configure build/headless -DCMAKE_BUILD_TYPE=Release -DLORVEY_GUI=OFF; then
    build_and_test build/headless
  fi

  # ThreadSanitizer: every label of tests, so none that starts threads can be
  # missed; the window tests without a display and the fuzz replays are
  # among them. Left out, and not built in this tree: the tests on a real
  # display (labels *_display), which draw through Mesa's own threads, out
  # of the sanitizer's sight.
  if configure build/tsan -DLORVEY_SANITIZE=thread -DLORVEY_BENCH=OFF; then
    # Older ThreadSanitizer runtimes cannot map their shadow with wide ASLR.
    WRAP=(setarch "$(uname -m)" -R)
    build_and_test build/tsan -LE '_display$'
    WRAP=()
  fi

  # Fuzz targets, run side by side for a bounded time each, with the tokens
  # of their input's format. This tree builds them and the layers they link
  # only: the trees above have built the rest.
  fuzzers=()
  for src in fuzz/fuzz_*.cpp; do fuzzers+=("$(basename "$src" .cpp)"); done
  if ! configure build/fuzz -DLORVEY_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14; then
    :
  elif cmake --build build/fuzz -j"$BUILD_JOBS" --target "${fuzzers[@]}"; then
    pids=()
    for src in fuzz/fuzz_*.cpp; do
      name=$(basename "$src" .cpp)
      dict="fuzz/dicts/$name.dict"
      if [[ ! -f "$dict" ]]; then
        echo "fuzz $name: no dictionary $dict" >&2
        fail "fuzz $name: no dictionary"
        continue
      fi
      corpus="build/fuzz/corpus-$name"
      mkdir -p "$corpus"
      inputs=()
      for d in "fuzz/seeds/$name" "fuzz/regressions/$name"; do [[ -d "$d" ]] && inputs+=("$d"); done
      "build/fuzz/fuzz/$name" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 \
        -dict="$dict" -artifact_prefix="build/fuzz/$name-" "$corpus" "${inputs[@]}" \
        >"build/fuzz/$name.log" 2>&1 &
      pids+=("$!:$name")
    done
    for entry in "${pids[@]}"; do
      if wait "${entry%%:*}"; then
        echo "fuzz ${entry#*:}: no crash in ${FUZZ_SECONDS}s"
      else
        echo "fuzz ${entry#*:}: FAILED (the input that failed belongs in fuzz/regressions/${entry#*:}/)" >&2
        tail -n 60 "build/fuzz/${entry#*:}.log" >&2
        fail "fuzz ${entry#*:}"
      fi
    done
  else
    fail "the build of build/fuzz"
  fi
fi

if ((${#skipped[@]} > 0)); then
  echo "test.sh: ${#skipped[@]} tests skipped, by reason:"
  printf '%s\n' "${skipped[@]}" | sort |
    awk -F'\t' '$1 != reason { reason = $1; print "  " reason ":" } { print "    " $2 }'
fi
if ((status != 0)); then
  echo "test.sh: FAILED:" >&2
  printf '  %s\n' "${failed[@]}" >&2
fi
exit $status
