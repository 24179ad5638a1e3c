#!/usr/bin/env bash
# Runs a command that must fail: passes only when it ends with another exit code than 0 and
# its output holds every pattern (extended regular expressions) given before "--".
# Usage: expect_failure.sh <pattern>... -- <command> [args]
patterns=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do patterns+=("$1"); shift; done
shift
out=$("$@" 2>&1)
rc=$?
printf '%s\n' "$out"
echo "----"
if [ "$rc" = 0 ]; then
  echo "expect_failure.sh: the run passed; it must fail"
  exit 1
fi
for p in "${patterns[@]}"; do
  if ! grep -Eq -- "$p" <<<"$out"; then
    echo "expect_failure.sh: the output lacks /$p/"
    exit 1
  fi
done
echo "expect_failure.sh: failed as it must (exit code $rc)"
