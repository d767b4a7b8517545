#!/bin/sh
# The include check on a small tree of its own: the tree as made passes,
# and each bad include planted into it fails, named with its file, line and
# the reason.  $1 is the directory of check_includes.sh.
set -u
here=${1:?usage: check_includes_test.sh DIRECTORY_OF_CHECK_INCLUDES}
work=$(mktemp -d "${TMPDIR:-/tmp}/qeb-layers-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
status=0

# A tree with three layers of the checker, two rooms side by side, and a
# second program.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/checker/base" "$work/tree/checker/packets" "$work/tree/checker/bundles" \
    "$work/tree/checker/driver" "$work/tree/common" "$work/tree/sorter"
  cat > "$work/tree/LAYERS" <<'LAYERS'
# A test order.
checker: common < base < packets bundles
   < driver < main   # main.cc
sorter:
   common <sorter
LAYERS
  printf '#include <cstdint>\n' > "$work/tree/common/c.h"
  printf '#include "common/c.h"\n#include <vector>\n' > "$work/tree/checker/base/a.h"
  printf '#include "checker/base/a.h"\n\n#include <archive.h>\n' > "$work/tree/checker/base/a.cc"
  printf '#include "checker/base/a.h"\n#include "common/c.h"\n' > "$work/tree/checker/packets/p.h"
  printf '#include "checker/packets/p.h"\n' > "$work/tree/checker/packets/p.cc"
  printf '#include "checker/base/a.h"\n' > "$work/tree/checker/bundles/b.h"
  printf '#include "checker/bundles/b.h"\n#include "checker/packets/p.h"\n' \
    > "$work/tree/checker/driver/d.cc"
  printf '#include "checker/driver/d.h"\n' > "$work/tree/checker/main.cc"
  printf '#include "common/c.h"\n#include "sorter/s.h"\n' > "$work/tree/sorter/s.cc"
  printf '// A sorter header.\n' > "$work/tree/sorter/s.h"
}

# $1: the case, $2: the file (made when missing), $3: the line appended to
# it, $4: the text the check must print ("" when it must pass).
check() {
  make_tree
  mkdir -p "$(dirname "$work/tree/$2")"
  printf '%s\n' "$3" >> "$work/tree/$2"
  output=$(sh "$here/check_includes.sh" "$work/tree" 2>&1)
  code=$?
  if [ -z "$4" ]; then
    if [ "$code" -ne 0 ]; then
      printf 'FAIL: %s: the check failed on a good tree:\n%s\n' "$1" "$output"
      status=1
    fi
  elif [ "$code" -eq 0 ]; then
    printf 'FAIL: %s: the check passed; it should have said\n    %s\n' "$1" "$4"
    status=1
  elif ! printf '%s\n' "$output" | grep -qF -- "$4"; then
    printf 'FAIL: %s: expected\n    %s\nbut the check said:\n%s\n' "$1" "$4" "$output"
    status=1
  fi
}

check "its own room" "checker/driver/d.cc" '#include "checker/driver/d.h"' ""
check "a comment naming an include" "checker/base/a.cc" \
  '// #include "checker/driver/d.h"' ""
check "a layer above" "checker/base/a.cc" '#include "checker/packets/p.h"' \
  'FAIL: checker/base/a.cc:4: includes "checker/packets/p.h": packets is above base'
check "the top from below" "checker/packets/p.cc" '#include "checker/driver/d.h"' \
  'FAIL: checker/packets/p.cc:2: includes "checker/driver/d.h": driver is above packets'
check "a room beside" "checker/packets/p.h" '#include "checker/bundles/b.h"' \
  'FAIL: checker/packets/p.h:3: includes "checker/bundles/b.h": bundles and packets are rooms of one layer'
check "in angle brackets" "checker/base/a.h" '#include <checker/driver/d.h>' \
  'FAIL: checker/base/a.h:3: includes <checker/driver/d.h>: driver is above base'
check "with blanks around the hash" "checker/base/a.h" '  #  include "checker/packets/p.h"' \
  'FAIL: checker/base/a.h:3: includes "checker/packets/p.h": packets is above base'
check "another program" "sorter/s.cc" '#include "checker/base/a.h"' \
  'FAIL: sorter/s.cc:3: includes "checker/base/a.h": base is not below sorter in any chain'
check "common from above" "common/c.h" '#include "sorter/s.h"' \
  'FAIL: common/c.h:2: includes "sorter/s.h": sorter is above common'
check "outside the layers" "checker/driver/d.cc" '#include "tests/support/sandbox.h"' \
  'FAIL: checker/driver/d.cc:3: includes "tests/support/sandbox.h", which is in none of the layers'
check "a bare name" "checker/base/a.cc" '#include "a.h"' \
  'FAIL: checker/base/a.cc:4: includes "a.h", which is in none of the layers'
check "a room without a place" "checker/extra/e.cc" '#include "checker/base/a.h"' \
  'FAIL: checker/extra/e.cc: its room extra has no place in LAYERS'
check "a header of a room without a place" "checker/driver/d.cc" '#include "checker/extra/e.h"' \
  'FAIL: checker/driver/d.cc:3: includes "checker/extra/e.h": its room extra has no place in LAYERS'

if [ "$status" -eq 0 ]; then echo "ok: every planted include was caught"; fi
exit "$status"
