#!/usr/bin/env bash
# Builds Tessaly and runs its tests in every configuration CI checks, one stage after the
# other, each in its own build folder:
#   format   clang-format --dry-run -Werror on every C++ file of the tree (no build)
#   release  the release preset with warnings as errors, every test (arguments to this script
#            go to this ctest)
#   tsa      the tsa preset: a clang build whose thread-safety findings are errors (no tests)
#   fuzz     the fuzz preset (clang, libFuzzer, ASan + UBSan): each fuzz target runs for
#            TESSALY_FUZZ_SECONDS (60) from its corpus; CTest replays the corpora in the
#            other stages
#   asan     the asan preset (ASan + UBSan), every test
#   tsan     the tsan preset (ThreadSanitizer), every test but one whose 16 MiB request takes
#            the instrumented handler about as long as the test's own 10 s wait (the presets
#            file names it; it runs in the other stages)
# A test that skips fails its stage, unless allowed_skips below names it with its reason.
# The leak suppressions (tests/sanitizers/) cover leaks inside third-party drivers only.
# TESSALY_STAGES="release tsa" (say) runs only those stages, in the order given. Each stage's
# wall time is printed at its end. On a fresh Debian 12 machine it first installs the packages
# the build and the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages

jobs="$(nproc)"
stages="${TESSALY_STAGES:-format release tsa fuzz asan tsan}"
fuzz_seconds="${TESSALY_FUZZ_SECONDS:-60}"

# The tests that may skip, "STAGE TEST-NAME-REGEX REASON" each (STAGE * for every stage).
# Keep it short: a test that skips where CI runs is a test CI does not run.
allowed_skips=()
if [ "$(id -u)" -ne 0 ]; then
  allowed_skips+=("* ^PackageTest\\. installing the packages into a throwaway root needs root")
fi

# The names of the tests that ctest's output (file $1) lists as skipped.
skipped_tests() {
  sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1"
}

# Fails when a test of the stage skipped without an entry in allowed_skips.
check_skips() {
  local stage="$1" log="$2" test entry entry_stage pattern reason allowed unexpected=0
  while IFS= read -r test; do
    allowed=""
    for entry in "${allowed_skips[@]}"; do
      read -r entry_stage pattern reason <<<"$entry"
      if [[ ( "$entry_stage" == "*" || "$entry_stage" == "$stage" ) && "$test" =~ $pattern ]]; then
        allowed="$reason"
        break
      fi
    done
    if [ -n "$allowed" ]; then
      echo "skipped, allowed: $test ($allowed)"
    else
      echo "skipped, not allowed: $test" >&2
      unexpected=1
    fi
  done < <(skipped_tests "$log")
  return "$unexpected"
}

# The stage's tests; their output is kept in the stage's build folder as ctest.log.
run_tests() {
  local stage="$1" log=build/ctest.log status=0
  shift
  [ "$stage" = release ] || log="build-$stage/ctest.log"
  ctest --preset "$stage" --parallel "$jobs" "$@" 2>&1 | tee "$log" || status=1
  check_skips "$stage" "$log" || status=1
  return "$status"
}

check_format() {
  git ls-files -z -- '*.cc' '*.h' '*.cpp' '*.hpp' | xargs -0 -r clang-format --dry-run -Werror
}

# Each target of build-fuzz/fuzz_targets.txt for fuzz_seconds, in a scratch folder (where
# libFuzzer writes its new inputs and what it stops on); the corpus in the tree is only read.
run_fuzzers() {
  local list=build-fuzz/fuzz_targets.txt name corpus work
  [ -s "$list" ] || { echo "no fuzz targets in $list" >&2; return 1; }
  while read -r name corpus; do
    [ -n "$name" ] || continue
    work="build-fuzz/fuzz-runs/$name"
    rm -rf "$work" && mkdir -p "$work/new"
    echo "--- $name for $fuzz_seconds s"
    if ! (cd "$work" && "../../bin/$name" -max_total_time="$fuzz_seconds" -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$PWD/" new ${corpus:+"$corpus"}) \
      >"$work/output.log" 2>&1; then
      tail -n 60 "$work/output.log" >&2
      echo "fuzz target $name failed; its input and output are in $work" >&2
      return 1
    fi
    grep -E '^stat::number_of_executed_units|^Done ' "$work/output.log" || true
  done <"$list"
}

run_stage() {
  local stage="$1"
  shift
  local started=$SECONDS
  echo "=== stage $stage"
  case "$stage" in
    format) check_format ;;
    release)
      cmake --preset release -DTESSALY_WERROR=ON
      cmake --build --preset release --parallel "$jobs"
      run_tests release --timeout 900 "$@"
      ;;
    asan | tsan)
      cmake --preset "$stage"
      cmake --build --preset "$stage" --parallel "$jobs"
      run_tests "$stage" --timeout 1800
      ;;
    tsa)  # the build is the check
      cmake --preset tsa
      cmake --build --preset tsa --parallel "$jobs"
      ;;
    fuzz)
      cmake --preset fuzz
      cmake --build --preset fuzz --parallel "$jobs"
      run_fuzzers
      ;;
    *)
      echo "unknown stage: $stage" >&2
      return 2
      ;;
  esac
  echo "=== stage $stage passed in $((SECONDS - started)) s"
}

for stage in $stages; do
  run_stage "$stage" "$@"
done
