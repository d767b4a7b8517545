#!/bin/sh
# Checks that no words of the manual pages run together.  The font macros
# that alternate between two fonts (.BR, .IR, .BI, ...) join their
# arguments without a space, so prose written as their arguments,
#   .BR Log.Screen_Level ), the configuration, the log,
# renders as "Log.Screen_Level),theconfiguration,thelog,".  Two checks:
#   - in the sources, two neighbouring arguments of such a macro that would
#     join a word to a word, or a comma or semicolon to a word (an option
#     glued to its value, "-cfile", is meant to be joined);
#   - in the text groff renders, a comma, semicolon or closing parenthesis
#     directly followed by a letter.
# Exits with 77 (a skip) when groff is missing; the source check alone
# needs no tool but would then report a pass for only half the test.
# $1 is the directory of the pages.
set -u
pages=${1:?usage: run_together.sh MAN_DIRECTORY}

if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed: the rendered pages are not checked."
  exit 77
fi

status=0
count=0
for page in "$pages"/*.[1-8]; do
  [ -f "$page" ] || continue
  count=$((count + 1))
  name=$(basename "$page")

  joined=$(awk -v page="$name" '
    # The printed text of an argument: escapes that print nothing dropped,
    # special characters and font changes reduced to what they join as.
    function printed(text) {
      gsub(/\\f(\[[^]]*\]|\(..|.)/, "", text)
      gsub(/\\[&|^]/, "", text)
      gsub(/\\\(../, "#", text)
      gsub(/\\\[[^]]*\]/, "#", text)
      gsub(/\\-/, "-", text)
      gsub(/\\e/, "#", text)
      gsub(/\\ /, " ", text)
      return text
    }
    /^\.(BR|RB|BI|IB|IR|RI)[ \t]/ {
      rest = substr($0, 4)
      n = 0
      while (length(rest) > 0) {
        sub(/^[ \t]+/, "", rest)
        if (rest == "") break
        if (substr(rest, 1, 1) == "\"") {
          rest = substr(rest, 2)
          end = index(rest, "\"")
          if (end == 0) { argument[++n] = rest; rest = "" }
          else { argument[++n] = substr(rest, 1, end - 1); rest = substr(rest, end + 1) }
        } else {
          match(rest, /^[^ \t]+/)
          argument[++n] = substr(rest, 1, RLENGTH)
          rest = substr(rest, RLENGTH + 1)
        }
      }
      for (i = 1; i < n; i++) {
        a = printed(argument[i])
        b = printed(argument[i + 1])
        if (b !~ /^[A-Za-z0-9]/) continue
        if (a ~ /[,;]$/ || (a ~ /[A-Za-z0-9]$/ && a !~ /^-/)) {
          printf "    %s:%d: \"%s\" and \"%s\" run together: %s\n", page, NR, a, b, $0
        }
      }
    }' "$page")
  if [ -n "$joined" ]; then
    echo "FAIL: words run together in $name:"
    printf '%s\n' "$joined"
    status=1
  fi

  rendered=$(LC_ALL=C groff -man -Tascii -P-cbou -rLL=78n "$page" 2>/dev/null |
    grep -n '[,;)][A-Za-z]')
  if [ -n "$rendered" ]; then
    echo "FAIL: punctuation runs into a word in the rendered $name:"
    printf '%s\n' "$rendered" | sed 's/^/    /'
    status=1
  fi
done

if [ "$count" -eq 0 ]; then
  echo "FAIL: no manual pages in $pages"
  exit 1
fi
[ "$status" -eq 0 ] && echo "$count manual pages: no words run together."
exit "$status"
