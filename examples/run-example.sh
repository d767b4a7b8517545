#!/bin/sh
# Runs the checker on the example node: copies examples/ to examples/scratch/,
# builds the inbound packets there from their descriptions (inbound/*.desc,
# with "@DATE@" replaced by the current date), runs QEB in that directory,
# then lists the directory and shows the log.  $1 is the build directory.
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
for description in "$scratch"/inbound/*.desc; do
  packet="${description%.desc}.Pkt"
  sed "s/@DATE@/$now/g" "$description" | "$build/bin/pktbuild" - "$packet"
  rm "$description"
done

cd "$scratch"
status=0
"$build/bin/QEB" || status=$?
echo
echo "QEB ended with exit code $status."
echo
ls -l "$scratch" "$scratch/inbound"
# The checker's own packets (product code A3): the info netmails, the saved
# copies and the error report, for the tosser.
for packet in "$scratch"/inbound/*.Pkt; do
  if [ "$(od -An -tx1 -j24 -N1 "$packet" | tr -d ' ')" = "a3" ]; then
    echo
    "$build/bin/pktdump" "$packet" || true
  fi
done
if [ -f "$scratch/QEB.Log" ]; then
  echo
  cat "$scratch/QEB.Log"
fi
