#!/usr/bin/env bash
# Frames per second of `lumarith view` at 512 x 512 on all cores for the 256³ noise cloud while the camera
# orbits, at full size and at the half size of a drag, with the split of a frame into its monitored events
# (bench/tools/viewbench.cpp), in a window on a virtual X display of its own (Xvfb). The machine's load is
# printed before and after. Builds nothing: bench/view.sh [LUMARITH] [VIEWBENCH] [ROUNDS] [FRAMES]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumarith="${1:-$root/build/release/bin/lumarith}"
viewbench="${2:-$(dirname "$lumarith")/viewbench}"
rounds="${3:-5}"
frames="${4:-40}"
source "$root/bench/support/bench-setup.sh"
xvfb="$(command -v Xvfb || true)"
bench_require_tools view.sh "$lumarith" "$viewbench" "${xvfb:-Xvfb}"
bench_make_work

# Xvfb picks a free display and writes its number once it accepts connections.
exec {ready}<> <(:)
Xvfb -displayfd "$ready" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 30 -u "$ready" display || { echo "view.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

input="$work/noise_256x256x256_uint8.raw"
"$lumarith" generate noise --size 256 --type uchar --output "$input" >/dev/null
"$lumarith" voxelize "$input" --output "$work/noise" --name noise >/dev/null
echo "load before: $(uptime)"
"$viewbench" "$work/noise/noise.xml" 512 "$frames" "$rounds"
echo "load after: $(uptime)"
