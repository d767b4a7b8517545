#!/bin/sh
# Assembles the seed inputs of the four fuzz targets from their sources in
# tests/fuzz/seeds: the packet descriptions (and the example node's
# packets) built with pktbuild, the configuration files as they are, the
# statistics files written by make_stats.py, and the bundles bundlebuild
# writes (ZIP, 7z, RAR 4, RAR 5, LHA, ARC, whole and cut).  The committed
# corpora in tests/fuzz/corpus were made from these by `-merge=1` and
# fuzzing.
#   make_seeds.sh BUILD_DIR OUTPUT_DIR     (BUILD_DIR holds bin/pktbuild
#                                           and bin/bundlebuild)
set -e
build=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out/fuzz_packet" "$out/fuzz_config" "$out/fuzz_stats" "$out/fuzz_bundle"
for description in "$here"/seeds/packet/*.desc "$here"/../../examples/inbound/*.desc; do
  name=$(basename "$description" .desc)
  sed 's/@DATE@/20 Dec 26  12:00:00/g' "$description" |
    "$build/bin/pktbuild" - "$out/fuzz_packet/$name.pkt"
done
cp "$here"/seeds/config/*.cfg "$out/fuzz_config/"
python3 "$here/seeds/make_stats.py" "$out/fuzz_stats"
"$build/bin/bundlebuild" "$out/fuzz_bundle"
