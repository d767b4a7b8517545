#!/bin/sh
# Checks that what QEB.Cfg(5) prints from the example node is what ships:
# the template shown as the example's delete.tpl is examples/delete.tpl
# line for line, and every key line of the example configuration it shows
# is a line of examples/QEB.Cfg (the page shortens the file and drops the
# comments, so only the key, value and letters are compared).  $1 is the
# source tree.
set -u
source=${1:?usage: example_copies.sh SOURCE_DIRECTORY}
page="$source/man/QEB.Cfg.5"
status=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# The lines of the first .EX block after the line matching $1, with the
# roff escapes a text can need turned back into its characters.
example_after() {
  awk -v marker="$1" '
    found == 0 && index($0, marker) { found = 1; next }
    found == 1 && /^\.EX/ { found = 2; next }
    found == 2 && /^\.EE/ { exit }
    found == 2 {
      gsub(/\\&/, "")
      gsub(/\\e/, "\\")
      gsub(/\\-/, "-")
      print
    }' "$page"
}

# Key lines: "key = value letters", comments dropped, blanks squeezed.
key_lines() {
  sed 's/;.*//; s/[ \t][ \t]*/ /g; s/^ //; s/ $//' | grep '='
}

example_after ".IR delete.tpl :" >"$work/delete.tpl"
if [ ! -s "$work/delete.tpl" ]; then
  echo "FAIL: QEB.Cfg(5) shows no delete.tpl (the page layout changed?)"
  status=1
elif ! diff -u "$source/examples/delete.tpl" "$work/delete.tpl" >"$work/diff"; then
  echo "FAIL: the delete.tpl in QEB.Cfg(5) differs from examples/delete.tpl:"
  sed 's/^/    /' "$work/diff"
  status=1
fi

example_after ".SH EXAMPLE" | key_lines >"$work/page.keys"
key_lines <"$source/examples/QEB.Cfg" >"$work/file.keys"
if [ ! -s "$work/page.keys" ]; then
  echo "FAIL: QEB.Cfg(5) shows no example configuration (the page layout changed?)"
  status=1
else
  missing=$(while IFS= read -r line; do
    grep -qxF -- "$line" "$work/file.keys" || printf '    %s\n' "$line"
  done <"$work/page.keys")
  if [ -n "$missing" ]; then
    echo "FAIL: these lines of the example in QEB.Cfg(5) are not in examples/QEB.Cfg:"
    printf '%s\n' "$missing"
    status=1
  fi
fi

[ "$status" -eq 0 ] && echo "QEB.Cfg(5) shows the shipped delete.tpl and configuration lines."
exit "$status"
