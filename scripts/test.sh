#!/usr/bin/env bash
# Builds Tessaly and runs its tests in every configuration CI checks, one stage after the
# other, each in its own build folder:
#   release  the release preset, every test (arguments to this script go to this ctest)
#   asan     the asan preset (ASan + UBSan), every test
#   tsan     the tsan preset (ThreadSanitizer), every test but one whose 16 MiB request takes
#            the instrumented handler about as long as the test's own 10 s wait (the presets
#            file names it; it runs in the other stages)
#   tsa      the tsa preset: a clang build whose thread-safety findings are errors (no tests)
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
stages="${TESSALY_STAGES:-release asan tsan tsa}"

run_stage() {
  local stage="$1"
  shift
  local started=$SECONDS
  echo "=== stage $stage"
  cmake --preset "$stage"
  cmake --build --preset "$stage" --parallel "$jobs"
  case "$stage" in
    release) ctest --preset release --parallel "$jobs" --timeout 900 "$@" ;;
    asan | tsan) ctest --preset "$stage" --parallel "$jobs" --timeout 1800 ;;
    tsa) ;;  # the build is the check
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
