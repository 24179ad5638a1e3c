#!/usr/bin/env bash
# Makes the template Wine prefixes that every test program copies into a prefix of its own
# (scripts/run-test.sh): $build/wineprefix-template, and $build/wineprefix-template-ja for
# tests under a Japanese locale, whose processes rewrite the prefix's user locale. Made
# once (wineboot costs tens of seconds, a copy a fraction of one); no server runs on a
# template afterwards, so a copy is never taken from a registry half written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVEX_BUILD_DIR:-$root/build}
export WINEDEBUG=-all
# No Mono or Gecko installer: prefix creation must never wait on a network.
export WINEDLLOVERRIDES="mscoree,mshtml="
source "$root/scripts/wine-common.sh"

# $1 the template, then settings of the environment its processes run with.
template_up() (
  prefix=$1
  shift
  [ -f "$prefix/.halvex-template" ] && exit 0
  halvex_prefix_new "$prefix" "$@"
  touch "$prefix/.halvex-template"
)

if [ ! -f "$build/wineprefix-template/.halvex-template" ] ||
   [ ! -f "$build/wineprefix-template-ja/.halvex-template" ]; then
  if [ -z "${DISPLAY:-}" ]; then
    halvex_display_up
    trap 'kill "$HALVEX_XVFB_PID" 2>/dev/null || true' EXIT
  fi
  template_up "$build/wineprefix-template" &
  base=$!
  template_up "$build/wineprefix-template-ja" LC_ALL=ja_JP.UTF-8 &
  ja=$!
  wait "$base"
  wait "$ja"
fi
# Templates made before fonts-wine was installed get its Marlett too.
halvex_prefix_fonts "$build/wineprefix-template"
halvex_prefix_fonts "$build/wineprefix-template-ja"
