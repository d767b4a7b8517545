#!/bin/sh
# Renders every manual page of the suite with groff in its strictest warning
# mode and fails on anything groff says on its error stream, so that a page
# with a broken macro, an unknown escape or a line groff cannot set never
# reaches a sysop's terminal.  Exits with 77 (a skip) when groff is missing.
# $1 is the directory of the pages.
set -u
pages=${1:?usage: render_pages.sh MAN_DIRECTORY}

if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed: the manual pages are not checked."
  exit 77
fi

status=0
count=0
errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT

for page in "$pages"/*.[1-8]; do
  [ -f "$page" ] || continue
  count=$((count + 1))
  # -ww: every warning; -z: format but print nothing; the terminal width of
  # a narrow window, where long unbreakable words would show.
  if ! LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -rLL=78n -z "$page" 2>"$errors"; then
    echo "FAIL: groff could not render $page"
    status=1
  fi
  if [ -s "$errors" ]; then
    echo "FAIL: groff warns about $page:"
    sed 's/^/    /' "$errors"
    status=1
  fi
done

if [ "$count" -eq 0 ]; then
  echo "FAIL: no manual pages in $pages"
  exit 1
fi
[ "$status" -eq 0 ] && echo "$count manual pages render without warnings."
exit "$status"
