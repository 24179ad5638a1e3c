#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
source "$root/scripts/wine-env.sh"
trap halvex_wine_stop EXIT
cd "${HALVEX_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j "${HALVEX_TEST_JOBS:-$(nproc)}" "$@"
