#!/usr/bin/env bash
# Installs the rowlink package with cmake --install (into a staging folder) and with pip
# (into a target folder, without any package index) and imports it from each.
# Arguments: PYTHON BUILD_DIR PACKAGE_SOURCE SITE_DIR
set -euo pipefail
python=$1 build=$2 source=$3 site=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR=$scratch/stage cmake --install "$build" --component python >/dev/null
(cd "$scratch" && PYTHONPATH=$scratch/stage$site "$python" -B -c \
  "import rowlink, sys; assert rowlink.__file__.startswith(sys.argv[1]), rowlink.__file__; print(rowlink.apilevel)" \
  "$scratch/stage")

if ! "$python" -m pip --version >/dev/null 2>&1; then
  echo "pip is not installed for $python: the pip road is skipped"
  exit 77
fi
cp -r "$source" "$scratch/source"  # pip may write beside the sources
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore "$python" -m pip \
  install -q --no-cache-dir --target "$scratch/pip" "$scratch/source"
(cd "$scratch" && PYTHONPATH=$scratch/pip "$python" -B -c \
  "import rowlink, sys; assert rowlink.__file__.startswith(sys.argv[1]), rowlink.__file__; print(rowlink.paramstyle)" \
  "$scratch/pip")
