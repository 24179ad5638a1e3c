#!/usr/bin/env bash
# Lays out the program folder a user installs and packs it as one zip, the folder's
# contents at the zip's top:
#   Halvex.exe, HalvexAPI.dll, mlvwave.dll, Halvex.chm
#   Defs\     colour schemes, waterfall palettes, language files
#   x64\      the 64-bit HalvexAPI.dll and mlvwave.dll, for 64-bit client programs
#   Driver\   Dravikx64.sys and drvsetup.exe
# Both build trees are built first (scripts/build.sh; --no-build takes them as they are),
# then installed into one folder by their CMake install rules.
#   scripts/package.sh [--no-build] [output.zip]     (default: build/Halvex.zip)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
do_build=1
if [ "${1:-}" = "--no-build" ]; then
  do_build=0
  shift
fi
out=$(realpath -m "${1:-$build/Halvex.zip}")
if [ "$do_build" = 1 ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh"
fi
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
for arch in i686 x86_64; do
  if [ ! -f "$build/$arch/cmake_install.cmake" ]; then
    echo "package.sh: $build/$arch is not built" >&2
    exit 1
  fi
  cmake --install "$build/$arch" --prefix "$stage/Halvex" >/dev/null
done
missing=0
for f in Halvex.exe HalvexAPI.dll mlvwave.dll x64/HalvexAPI.dll x64/mlvwave.dll \
         Driver/Dravikx64.sys Driver/drvsetup.exe; do
  if [ ! -f "$stage/Halvex/$f" ]; then
    echo "package.sh: $f was not installed" >&2
    missing=1
  fi
done
for pattern in '*.nvkcsc' '*.pal'; do
  if ! compgen -G "$stage/Halvex/Defs/$pattern" >/dev/null; then
    echo "package.sh: no Defs/$pattern was installed" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1
if [ ! -f "$stage/Halvex/Halvex.chm" ]; then echo "package.sh: no Halvex.chm is built: the package has no help file" >&2; fi
mkdir -p "$(dirname "$out")"
rm -f "$out" "$out.tmp"
(cd "$stage/Halvex" && zip -q -r -X "$out.tmp" .)
mv "$out.tmp" "$out"
echo "$out"
