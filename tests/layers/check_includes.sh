#!/bin/sh
# Checks every #include of the sources under checker/, common/, sorter/ and
# reporter/ against the order of the layers in LAYERS: a source includes
# only headers of its own room and of the layers below it in its program's
# chain, never one of a layer above and never one of another room of its
# own layer.  Headers from outside the tree (<...> not naming one of those
# four folders) are free.  Each include that breaks the order is named with
# its file and line; $1 is the source tree.
set -u
source=${1:?usage: check_includes.sh SOURCE_DIRECTORY}
cd "$source" || exit 1
if [ ! -f LAYERS ]; then
  echo "FAIL: $source/LAYERS is missing"
  exit 1
fi
files=$(find checker common sorter reporter -type f \( -name '*.cc' -o -name '*.h' \) 2>/dev/null |
  LC_ALL=C sort)
if [ -z "$files" ]; then
  echo "FAIL: no sources under $source"
  exit 1
fi

# shellcheck disable=SC2086 # the file names hold no blanks
awk '
function fail(text) {
  print "FAIL: " text
  ++failures
}

# The room of a path of the tree: checker/<room>/..., the name of a file
# directly in checker/ (main), or common, sorter, reporter; "" for others.
function room_of(path,   parts, n) {
  n = split(path, parts, "/")
  if (parts[1] == "checker" && n == 2) {
    sub(/\.[^.]*$/, "", parts[2])
    return parts[2]
  }
  if (parts[1] == "checker") return parts[2]
  if (parts[1] == "common" || parts[1] == "sorter" || parts[1] == "reporter") return parts[1]
  return ""
}

# "" when a source of room r may include a header of room t, else why not.
function why_not(r, t,   chain, why) {
  if (r == t) return ""
  why = ""
  for (chain in chains) {
    if (!((chain, r) in level) || !((chain, t) in level)) continue
    if (level[chain, t] < level[chain, r]) return ""
    if (level[chain, t] == level[chain, r]) {
      why = t " and " r " are rooms of one layer"
    } else {
      why = t " is above " r
    }
  }
  return why != "" ? why : t " is not below " r " in any chain"
}

# --- LAYERS ---
FILENAME == "LAYERS" {
  sub(/#.*/, "")
  gsub(/</, " < ")
  $0 = $0
  for (i = 1; i <= NF; ++i) {
    token = $i
    if (token ~ /:$/) {
      chain = substr(token, 1, length(token) - 1)
      if (chain in chains) fail("LAYERS: the chain " chain " is given twice")
      chains[chain] = 1
      ++n_chains
      layer = 1
    } else if (chain == "") {
      fail("LAYERS: \"" token "\" stands before the first chain name")
    } else if (token == "<") {
      ++layer
    } else {
      if ((chain, token) in level) fail("LAYERS: " token " is twice in the chain " chain)
      level[chain, token] = layer
      known[token] = 1
    }
  }
  next
}

# --- The sources ---
FNR == 1 {
  ++sources
  room = room_of(FILENAME)
  placed = room in known
  if (!placed) fail(FILENAME ": its room " room " has no place in LAYERS")
}

/^[ \t]*#[ \t]*include[ \t]*[<"]/ {
  text = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
  opening = substr(text, 1, 1)
  closing = opening == "<" ? ">" : "\""
  name = substr(text, 2)
  end = index(name, closing)
  if (end == 0) {
    fail(FILENAME ":" FNR ": an include that does not end: " $0)
    next
  }
  name = substr(name, 1, end - 1)
  shown = opening name closing
  top = name
  sub(/\/.*/, "", top)
  ++includes
  if (top == "checker" || top == "common" || top == "sorter" || top == "reporter") {
    target = room_of(name)
    if (!(target in known)) {
      fail(FILENAME ":" FNR ": includes " shown ": its room " target " has no place in LAYERS")
    } else if (placed) {
      why = why_not(room, target)
      if (why != "") fail(FILENAME ":" FNR ": includes " shown ": " why)
    }
  } else if (opening == "\"") {
    fail(FILENAME ":" FNR ": includes " shown ", which is in none of the layers" \
         " (a header of the tree is named by its path from the top)")
  }
}

END {
  if (n_chains == 0) fail("LAYERS names no chain")
  if (includes == 0) fail("no include found in " sources " sources; the pattern needs updating")
  if (failures > 0) exit 1
  print "ok: " includes " includes of " sources " sources keep to the layers"
}
' LAYERS $files
