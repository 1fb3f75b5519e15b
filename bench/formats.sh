#!/usr/bin/env bash
# Wall time, CPU time and peak memory of `lumarith voxelize` on one volume stored as raw, as an uncompressed
# NIfTI file, as an NRRD file with raw encoding and as a gzip-compressed NIfTI file, all in the same run; each
# format's ratio to raw (the goal: uncompressed NIfTI and NRRD within 1.2x of raw). The NIfTI and NRRD files are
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

inputs=("$raw" "$work/sphere.nii" "$work/sphere.nrrd" "$work/sphere.nii.gz")
declare -A best_wall best_cpu peak
# One run of voxelizing $1 into $work/model; its wall time (ns) and peak memory (KiB) kept when best.
measure() {
  local input="$1" wall rss start cpu_ms
  rm -rf "$work/model"
  start=$(now)
  "${core[@]}" /usr/bin/time -v -o "$work/time.txt" "$lumarith" voxelize "$input" --output "$work/model" \
    --name sphere >/dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
  wall=$(( $(now) - start ))
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  cpu_ms=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%d", s * 1000 }' "$work/time.txt")
  if [ -z "${best_cpu[$input]:-}" ] || [ "$cpu_ms" -lt "${best_cpu[$input]}" ]; then best_cpu[$input]=$cpu_ms; fi
  if [ -z "${best_wall[$input]:-}" ] || [ "$wall" -lt "${best_wall[$input]}" ]; then best_wall[$input]=$wall; fi
  if [ -z "${peak[$input]:-}" ] || [ "$rss" -gt "${peak[$input]}" ]; then peak[$input]=$rss; fi
}

# The same model from every input: the formats change how the voxels are read, nothing else.
measure "$raw"
reference="$work/reference"
cp -r "$work/model" "$reference"
for input in "${inputs[@]:1}"; do
  measure "$input"
  for file in "$reference"/sphere_*; do
    cmp -s "$file" "$work/model/$(basename "$file")" ||
      { echo "formats.sh: $input: $(basename "$file") differs from raw's" >&2; exit 1; }
  done
done
# The runs take turns, so that a change of the machine's load weighs on every input alike.
for _ in $(seq "$repeat"); do
  for input in "${inputs[@]}"; do
    measure "$input"
  done
done

raw_wall=${best_wall[$raw]}
raw_cpu=${best_cpu[$raw]}
printf "%-22s %9s %7s %9s %7s %10s  %s\n" "input ($size^3 uchar)" "wall ms" ratio "cpu ms" ratio "peak MiB" goal
for input in "${inputs[@]}"; do
  ratio=$(awk -v w="${best_wall[$input]}" -v r="$raw_wall" 'BEGIN { printf "%.2f", w / r }')
  goal=""
  case "$input" in
    *.nii | *.nrrd) goal="within 1.2x of raw: $(awk -v r="$ratio" 'BEGIN { print (r <= 1.2 ? "met" : "MISSED") }')" ;;
  esac
  cpu_ratio=$(awk -v c="${best_cpu[$input]}" -v r="$raw_cpu" 'BEGIN { printf "%.2f", (r > 0 ? c / r : 0) }')
  printf "%-22s %9s %6sx %9s %6sx %10s  %s\n" "$(basename "$input" | sed "s/_${size}x${size}x${size}_uchar//")" \
    "$(millis "${best_wall[$input]}")" "$ratio" "${best_cpu[$input]}" "$cpu_ratio" \
    "$(awk -v k="${peak[$input]}" 'BEGIN { printf "%.1f", k / 1024 }')" "$goal"
done
echo "(best of $repeat runs each, taking turns, on core $cpu; cpu: user + system time, which a busy machine"
echo " disturbs less than the wall time; peak: the highest maximum resident set size of the runs)"
