#!/usr/bin/env bash
# Builds the Debian packages tessaly, tessaly-window and python3-rowlink with the release
# preset (installing what the build needs first, on Debian 12) and prints where they are.
# Install them with
#   sudo apt install ./build/tessaly_<version>_<arch>.deb
# and start the service with: sudo systemctl enable --now tessaly-gateway
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages

cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target package
ls -1 "$PWD"/build/tessaly*_*.deb "$PWD"/build/python3-rowlink_*.deb
