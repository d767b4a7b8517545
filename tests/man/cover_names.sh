#!/bin/sh
# Checks that the manual pages keep up with the programs: every key of the
# checker's two key tables and every template macro is described in
# QEB.Cfg(5), and every sort key of the sorter in QEB-Sort(1).  The names
# are taken from the tables in the sources, so a key added to a table
# without a word in its manual page fails here.  $1 is the source tree.
set -u
source=${1:?usage: cover_names.sh SOURCE_DIRECTORY}
status=0

# Fails when a table yields no names at all: the pattern no longer matches
# the source, and the check would pass without checking anything.
require_names() {
  if [ -z "$2" ]; then
    echo "FAIL: found no $1 in the sources; the pattern in $0 needs updating"
    status=1
  fi
}

# $1: what the names are, $2: the page, $3: the names, one per line.
check_names() {
  page="$source/man/$2"
  if [ ! -f "$page" ]; then
    echo "FAIL: $page is missing"
    status=1
    return
  fi
  missing=$(printf '%s\n' "$3" | while IFS= read -r name; do
    [ -n "$name" ] || continue
    grep -qF -- "$name" "$page" || printf '    %s\n' "$name"
  done)
  if [ -n "$missing" ]; then
    echo "FAIL: $2 does not describe these $1:"
    printf '%s\n' "$missing"
    status=1
  fi
}

keys=$(sed -n 's/^ *{"\([A-Za-z0-9_.]*\)", *\(true\|false\),.*/\1/p' "$source/checker/config/keys.cc")
require_names "configuration keys" "$keys"
check_names "configuration keys" QEB.Cfg.5 "$keys"

macros=$(grep -o '{"&[A-Za-z]*\."' "$source/checker/disposition/template.cc" | sed 's/^{"//; s/"$//')
require_names "template macros" "$macros"
check_names "template macros" QEB.Cfg.5 "$macros"

sort_keys=$(grep -o '{word_[a-z]*, *"[a-z]*"' "$source/common/stat_records.h" | sed 's/.*"\(.*\)"/\1/')
require_names "sort keys" "$sort_keys"
check_names "sort keys" QEB-Sort.1 "$sort_keys"

[ "$status" -eq 0 ] && echo "The manual pages name every key, macro and sort key."
exit "$status"
