#!/usr/bin/env bash
# Builds Tessaly with the release preset and runs every test through CTest.
# On a fresh Debian 12 machine it first installs the packages the build and the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages

cmake --preset release
cmake --build --preset release --parallel "$(nproc)"
ctest --preset release --parallel "$(nproc)" --timeout 900 "$@"
