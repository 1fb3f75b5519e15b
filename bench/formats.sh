#!/usr/bin/env bash
# Wall time and peak memory of `lumarith voxelize` on one volume stored as raw, as an uncompressed NIfTI file,
# as an NRRD file with raw encoding and as a gzip-compressed NIfTI file, all in the same run; each format's
# ratio to raw (the goal: uncompressed NIfTI and NRRD within 1.2x of raw). The NIfTI and NRRD files are
# written by niftilib and teem (bench/tools/volumewrap.cpp).
# Builds nothing: bench/formats.sh [LUMARITH] [VOLUMEWRAP] [REPEAT] [SIZE]
# LM_BENCH_CPU picks the core (default 0), for a machine whose core 0 is busy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumarith="${1:-$root/build/release/bin/lumarith}"
volumewrap="${2:-$(dirname "$lumarith")/volumewrap}"
repeat="${3:-3}"
size="${4:-512}"
source "$root/bench/support/bench-setup.sh"
bench_require_tools formats.sh "$lumarith" "$volumewrap" /usr/bin/time
bench_make_work
cpu="${LM_BENCH_CPU:-0}"
core=(taskset -c "$cpu")

now() { date +%s%N; }
millis() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

raw="$work/sphere_${size}x${size}x${size}_uchar.raw"
"$lumarith" generate sphere --size "$size" --type uchar --output "$raw" >/dev/null
"$volumewrap" "$raw" "$size" "$size" "$size" "$work/sphere.nii" "$work/sphere.nrrd"
gzip -1 -c "$work/sphere.nii" >"$work/sphere.nii.gz"

# best wall time (ns) and highest peak memory (KiB) of voxelizing $1
measure() {
  local input="$1" wall rss
  best_wall=""; peak=0
  for _ in $(seq "$repeat"); do
    rm -rf "$work/model"
    start=$(now)
    "${core[@]}" /usr/bin/time -v -o "$work/time.txt" "$lumarith" voxelize "$input" --output "$work/model" \
      --name sphere >/dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
    wall=$(( $(now) - start ))
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    if [ -z "$best_wall" ] || [ "$wall" -lt "$best_wall" ]; then best_wall=$wall; fi
    if [ "$rss" -gt "$peak" ]; then peak=$rss; fi
  done
}

# The same model from every input: the formats change how the voxels are read, nothing else.
measure "$raw"
raw_wall=$best_wall
printf "%-22s %9s %7s %10s  %s\n" "input ($size^3 uchar)" "wall ms" ratio "peak MiB" goal
reference="$work/reference"
cp -r "$work/model" "$reference"
for input in "$raw" "$work/sphere.nii" "$work/sphere.nrrd" "$work/sphere.nii.gz"; do
  if [ "$input" != "$raw" ]; then
    measure "$input"
    for file in "$reference"/sphere_*; do
      cmp -s "$file" "$work/model/$(basename "$file")" || { echo "formats.sh: $input: $(basename "$file") differs from raw's" >&2; exit 1; }
    done
  fi
  ratio=$(awk -v w="$best_wall" -v r="$raw_wall" 'BEGIN { printf "%.2f", w / r }')
  goal=""
  case "$input" in
    *.nii | *.nrrd) goal="within 1.2x of raw: $(awk -v r="$ratio" 'BEGIN { print (r <= 1.2 ? "met" : "MISSED") }')" ;;
  esac
  printf "%-22s %9s %6sx %10s  %s\n" "$(basename "$input" | sed "s/_${size}x${size}x${size}_uchar//")" \
    "$(millis "$best_wall")" "$ratio" "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')" "$goal"
done
echo "(best of $repeat runs on core $cpu; peak: the highest maximum resident set size of the runs)"
