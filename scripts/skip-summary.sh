#!/usr/bin/env bash
# Prints the checks the last test run skipped, with why: the count, then one line each.
# Usage: skip-summary.sh <work folder of the run's test programs>
work=${1:?work folder}
shopt -s nullglob
files=("$work"/skips/*.txt)
count=0
[ ${#files[@]} -gt 0 ] && count=$(cat "${files[@]}" | wc -l)
echo "Skipped checks: $count"
[ "$count" -gt 0 ] && cat "${files[@]}" | sed 's/^/  /'
exit 0
