#!/bin/sh
# Runs the checker on the example node: copies examples/ to examples/scratch/,
# builds the inbound packets there from their descriptions (inbound/*.desc,
# with "@DATE@" replaced by the current date), runs QEB in that directory,
# then lists the directory, dumps the packets QEB wrote, each named for
# what it holds, and shows the log.  $1 is the build directory.
set -e
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch="$here/scratch"

rm -rf "$scratch"
mkdir -p "$scratch"
for entry in "$here"/*; do
  case "$entry" in
    "$scratch" | *.sh) ;;
    *) cp -R "$entry" "$scratch/" ;;
  esac
done

now=$(LC_ALL=C date +"%d %b %y  %H:%M:%S")
inbound_names=" "
for description in "$scratch"/inbound/*.desc; do
  packet="${description%.desc}.Pkt"
  sed "s/@DATE@/$now/g" "$description" | "$build/bin/pktbuild" - "$packet"
  rm "$description"
  inbound_names="$inbound_names$(basename "$packet") "
done

cd "$scratch"
status=0
"$build/bin/QEB" || status=$?
echo
echo "QEB ended with exit code $status."
echo
ls -l "$scratch" "$scratch/inbound"
# Both kinds of packet the checker leaves carry its product code A3: the
# rewritten inbound packets keep the names of the packets they replace and
# hold the messages that were kept; the packets under fresh names hold the
# info netmails, the saved copies and the error report.
for packet in "$scratch"/inbound/*.Pkt; do
  [ "$(od -An -tx1 -j24 -N1 "$packet" | tr -d ' ')" = "a3" ] || continue
  name=$(basename "$packet")
  echo
  case "$inbound_names" in
    *" $name "*) echo "== $name: the rewritten inbound packet, with the messages kept" ;;
    *) echo "== $name: QEB's own packet, with the info netmails, saved copies and report" ;;
  esac
  "$build/bin/pktdump" "$packet" || true
done
if [ -f "$scratch/QEB.Log" ]; then
  echo
  cat "$scratch/QEB.Log"
fi
