#!/usr/bin/env bash
# Wall time and peak memory of `lumarith voxelize` on generated hollow spheres, each beside the I/O limit
# measured in the same run (read the input once, write as many bytes as the model holds), on one core.
# Builds nothing: bench/voxelize.sh [LUMARITH] [IOLIMIT] [REPEAT]
# LM_BENCH_CPU picks the core (default 0), for a machine whose core 0 is busy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumarith="${1:-$root/build/release/bin/lumarith}"
iolimit="${2:-$(dirname "$lumarith")/iolimit}"
repeat="${3:-3}"
source "$root/bench/support/bench-setup.sh"
bench_require_tools voxelize.sh "$lumarith" "$iolimit" /usr/bin/time
bench_make_work
cpu="${LM_BENCH_CPU:-0}"
core=(taskset -c "$cpu")

now() { date +%s%N; }
millis() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

printf "%-18s %9s %9s %7s %10s  %s\n" case "wall ms" "io ms" ratio "peak MiB" goals
for bench_case in "128 uchar" "256 uchar" "512 uchar" "256 uchar4" "1024 uchar" "512 float4"; do
  read -r size type <<<"$bench_case"
  input="$work/sphere_${size}x${size}x${size}_${type}.raw"
  "$lumarith" generate sphere --size "$size" --type "$type" --output "$input" >/dev/null

  best_wall=""; peak=0; best_io=""
  for _ in $(seq "$repeat"); do
    rm -rf "$work/model"
    start=$(now)
    "${core[@]}" /usr/bin/time -v -o "$work/time.txt" "$lumarith" voxelize "$input" --output "$work/model" \
      >/dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
    wall=$(( $(now) - start ))
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    if [ -z "$best_wall" ] || [ "$wall" -lt "$best_wall" ]; then best_wall=$wall; fi
    if [ "$rss" -gt "$peak" ]; then peak=$rss; fi
    bytes=$(find "$work/model" -name 'sphere*' ! -name '*.log' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    io=$("${core[@]}" "$iolimit" "$input" "$work/iolimit.out" "$bytes" | awk '{ printf "%d", $3 * 1e9 }')
    if [ -z "$best_io" ] || [ "$io" -lt "$best_io" ]; then best_io=$io; fi
  done

  ratio=$(awk -v w="$best_wall" -v i="$best_io" 'BEGIN { printf "%.1f", w / i }')
  peak_mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
  goal() { # goal MEMORY_MIB RATIO
    echo "memory < $1 MiB: $(awk -v m="$peak_mib" -v g="$1" 'BEGIN { print (m < g ? "met" : "MISSED") }')," \
      "within $2x I/O: $(awk -v r="$ratio" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }')"
  }
  goals=""
  case "$size $type" in
    "512 uchar") goals=$(goal 64 4) ;;
    "1024 uchar" | "512 float4") goals=$(goal 128 5) ;;
  esac
  printf "%-18s %9s %9s %6sx %10s  %s\n" "sphere $size $type" "$(millis "$best_wall")" "$(millis "$best_io")" \
    "$ratio" "$peak_mib" "$goals"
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
echo "(best of $repeat runs on core $cpu; io: read the input once + write the model's bytes sequentially," \
  "4096-byte-aligned buffer)"
