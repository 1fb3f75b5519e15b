#!/usr/bin/env bash
# Wall time and peak memory of `lumarith voxelize` on generated hollow spheres, on one core and on all the
# cores the shell may use (the library converts on every core the process may run on), each beside the I/O
# limit measured in the same run (read the input once, write as many bytes as the model holds, on one core).
# Builds nothing: bench/voxelize.sh [LUMARITH] [IOLIMIT] [REPEAT]
# LM_BENCH_CPU picks the core of the one-core runs (default 0), for a machine whose core 0 is busy.
# TMPDIR=/dev/shm puts the volumes and models on a memory file system.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumarith="${1:-$root/build/release/bin/lumarith}"
iolimit="${2:-$(dirname "$lumarith")/iolimit}"
repeat="${3:-3}"
source "$root/bench/support/bench-setup.sh"
bench_require_tools voxelize.sh "$lumarith" "$iolimit" /usr/bin/time
bench_make_work
cpu="${LM_BENCH_CPU:-0}"
load=$(cut -d' ' -f1-3 /proc/loadavg)
core=(taskset -c "$cpu")

now() { date +%s%N; }
millis() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

cores=$(nproc)
# voxelize INPUT [PREFIX...]: one run; sets wall (ns) and rss (KiB).
voxelize() {
  local input="$1"
  shift
  rm -rf "$work/model"
  local start
  start=$(now)
  "$@" /usr/bin/time -v -o "$work/time.txt" "$lumarith" voxelize "$input" --output "$work/model" \
    >/dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
  wall=$(( $(now) - start ))
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
}

printf "%-18s %9s %9s %9s %7s %7s %9s %9s  %s\n" case "1-core ms" "all ms" "io ms" "1-core" "all" \
  "1c MiB" "all MiB" goals
for bench_case in "128 uchar" "256 uchar" "512 uchar" "256 uchar4" "1024 uchar" "512 float4"; do
  read -r size type <<<"$bench_case"
  input="$work/sphere_${size}x${size}x${size}_${type}.raw"
  "$lumarith" generate sphere --size "$size" --type "$type" --output "$input" >/dev/null

  best_one=""; best_all=""; peak_one=0; peak_all=0; best_io=""
  for _ in $(seq "$repeat"); do
    voxelize "$input" "${core[@]}"
    if [ -z "$best_one" ] || [ "$wall" -lt "$best_one" ]; then best_one=$wall; fi
    if [ "$rss" -gt "$peak_one" ]; then peak_one=$rss; fi
    voxelize "$input"
    if [ -z "$best_all" ] || [ "$wall" -lt "$best_all" ]; then best_all=$wall; fi
    if [ "$rss" -gt "$peak_all" ]; then peak_all=$rss; fi
    bytes=$(find "$work/model" -name 'sphere*' ! -name '*.log' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    io=$("${core[@]}" "$iolimit" "$input" "$work/iolimit.out" "$bytes" | awk '{ printf "%d", $3 * 1e9 }')
    if [ -z "$best_io" ] || [ "$io" -lt "$best_io" ]; then best_io=$io; fi
  done

  ratio_one=$(awk -v w="$best_one" -v i="$best_io" 'BEGIN { printf "%.1f", w / i }')
  ratio_all=$(awk -v w="$best_all" -v i="$best_io" 'BEGIN { printf "%.1f", w / i }')
  mib_one=$(awk -v k="$peak_one" 'BEGIN { printf "%.1f", k / 1024 }')
  mib_all=$(awk -v k="$peak_all" 'BEGIN { printf "%.1f", k / 1024 }')
  met() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "MISSED") }'; }
  goal() { # goal MEMORY_MIB RATIO: one core
    echo "1 core: memory < $1 MiB: $(met "$mib_one" "$1"), within $2x I/O: $(met "$ratio_one" "$2")"
  }
  goals=""
  case "$size $type" in
    "512 uchar") goals=$(goal 64 4) ;;
    "1024 uchar") goals="$(goal 128 5); all cores within 1.5x I/O: $(met "$ratio_all" 1.5)" ;;
    "512 float4") goals="$(goal 128 5); all cores within 2x I/O: $(met "$ratio_all" 2)" ;;
  esac
  printf "%-18s %9s %9s %9s %6sx %6sx %9s %9s  %s\n" "sphere $size $type" "$(millis "$best_one")" \
    "$(millis "$best_all")" "$(millis "$best_io")" "$ratio_one" "$ratio_all" "$mib_one" "$mib_all" "$goals"
  rm -rf "$work/model" "$input"
done
# The fixed cost of starting the program (loading its shared libraries), which weighs on the small cases.
"$lumarith" generate sphere --size 8 --output "$work/tiny_8x8x8_uint8.raw" >/dev/null
best=""
for _ in $(seq "$repeat"); do
  rm -rf "$work/model"
  start=$(now)
  "${core[@]}" "$lumarith" voxelize "$work/tiny_8x8x8_uint8.raw" --output "$work/model" >/dev/null 2>&1
  wall=$(( $(now) - start ))
  if [ -z "$best" ] || [ "$wall" -lt "$best" ]; then best=$wall; fi
done
echo "start-up (voxelize of an 8^3 volume): $(millis "$best") ms"
echo "(best of $repeat runs: one core is core $cpu, all is the $cores cores this shell may use; io: read the" \
  "input once + write the model's bytes sequentially, 4096-byte-aligned buffer, on core $cpu;" \
  "work in ${TMPDIR:-/tmp}; load before: $load)"
