#!/bin/sh
# Runs mandoc's checker over every manual page and fails on anything it
# reports at the level of a warning or above (bad macro arguments, dates it
# cannot read, blank lines in text, ...).  Exits with 77 (a skip) when
# mandoc is missing.  $1 is the directory of the pages.
set -u
pages=${1:?usage: lint_pages.sh MAN_DIRECTORY}

if ! command -v mandoc >/dev/null 2>&1; then
  echo "mandoc is not installed: the manual pages are not linted."
  exit 77
fi

status=0
count=0
for page in "$pages"/*.[1-8]; do
  [ -f "$page" ] || continue
  count=$((count + 1))
  report=$(mandoc -Tlint -Wwarning "$page" 2>&1)
  if [ -n "$report" ]; then
    echo "FAIL: mandoc warns about $page:"
    printf '%s\n' "$report" | sed 's/^/    /'
    status=1
  fi
done

if [ "$count" -eq 0 ]; then
  echo "FAIL: no manual pages in $pages"
  exit 1
fi
[ "$status" -eq 0 ] && echo "$count manual pages pass mandoc -Tlint."
exit "$status"
