#!/usr/bin/env bash
# Speed of `lumarith render`'s kernel and of its whole monitored frame (ray map, mapping, kernel, unmapping)
# on the 256³ hollow sphere and noise cloud of `lumarith generate`, 512 x 512 pixels, beside an OpenVDB ray
# marcher on the same volume (bench/tools/renderbench.cpp; the peer is built only when Debian's
# libopenvdb-dev is installed), then the peak memory of a whole 512³ render beside the model's size on disk.
# The machine's load is printed before and after. Builds nothing: bench/render.sh [LUMARITH] [RENDERBENCH] [REPEAT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumarith="${1:-$root/build/release/bin/lumarith}"
renderbench="${2:-$(dirname "$lumarith")/renderbench}"
repeat="${3:-5}"
source "$root/bench/support/bench-setup.sh"
bench_require_tools render.sh "$lumarith" "$renderbench" /usr/bin/time
bench_make_work

echo "load before: $(uptime)"
for model in sphere:256 noise:256 sphere:512; do
  shape="${model%%:*}" size="${model##*:}"
  input="$work/${shape}_${size}x${size}x${size}_uint8.raw"
  "$lumarith" generate "$shape" --size "$size" --type uchar --output "$input" >/dev/null
  "$lumarith" voxelize "$input" --output "$work/$shape$size" --name "$shape" >/dev/null
  # The 512³ sphere is for the peak memory below.
  [ "$size" = 256 ] || continue
  echo "== ${size}^3 $shape"
  "$renderbench" "$work/$shape$size/$shape.xml" "$input" 512 "$repeat"
done
echo "load after: $(uptime)"

echo "== peak memory of lumarith render, 512^3 sphere, 512 x 512"
/usr/bin/time -v -o "$work/time.txt" "$lumarith" render "$work/sphere512/sphere.xml" --output "$work/image.png" >/dev/null
rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
model=$(find "$work/sphere512" -name 'sphere_*' -printf '%s\n' | awk '{ s += $1 } END { print s }')
awk -v r="$rss" -v m="$model" -v w="$wall" 'BEGIN {
  printf "peak %.1f MiB, model on disk %.1f MiB (ratio %.2f), wall %s\n", r / 1024, m / 1048576, r * 1024 / m, w }'
