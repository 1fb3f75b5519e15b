#!/usr/bin/env bash
# Wall time and peak memory per rank of `lumarith voxelize` on 4 MPI ranks of this machine beside the
# one-process run on all cores, in the same run, on a generated 1024³ uchar noise cloud; checks that both
# wrote the same files and prints the ratio. Needs the MPI build (scripts/build mpi) and mpirun.
# Builds nothing: bench/voxelize-mpi.sh [LUMARITH] [SIZE] [RANKS] [REPEAT]
# TMPDIR=/dev/shm puts the volume and the models on a memory file system.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumarith="${1:-$root/build/mpi/bin/lumarith}"
size="${2:-1024}"
ranks="${3:-4}"
repeat="${4:-2}"
source "$root/bench/support/bench-setup.sh"
mpirun="$(command -v mpirun || true)"
bench_require_tools voxelize-mpi.sh "$lumarith" /usr/bin/time "${mpirun:-mpirun}"
bench_make_work
# Benchmarks run as root in the test containers.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
load=$(cut -d' ' -f1-3 /proc/loadavg)

now() { date +%s%N; }
input="$work/noise_${size}x${size}x${size}_uchar.raw"
"$lumarith" generate noise --size "$size" --type uchar --output "$input" >/dev/null

# voxelize OUTPUT [PREFIX...]: one run; sets wall (ns) and rss (KiB, the largest of its processes).
voxelize() {
  local output="$1"
  shift
  rm -rf "$output" "$work"/time.*
  local start
  start=$(now)
  "$@" /usr/bin/time -v -o "$work/time.%q{OMPI_COMM_WORLD_RANK}" "$lumarith" voxelize "$input" \
    --output "$output" >/dev/null 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
  wall=$(( $(now) - start ))
  rss=$(cat "$work"/time.* | awk -F': ' '/Maximum resident set size/ { if ($2 > m) m = $2 } END { print m }')
}

best_one=""; best_many=""; peak_one=0; peak_many=0
for _ in $(seq "$repeat"); do
  voxelize "$work/one"
  if [ -z "$best_one" ] || [ "$wall" -lt "$best_one" ]; then best_one=$wall; fi
  if [ "$rss" -gt "$peak_one" ]; then peak_one=$rss; fi
  voxelize "$work/many" "$mpirun" -n "$ranks" --oversubscribe
  if [ -z "$best_many" ] || [ "$wall" -lt "$best_many" ]; then best_many=$wall; fi
  if [ "$rss" -gt "$peak_many" ]; then peak_many=$rss; fi
done
same=yes
for model in "$work/one"/*; do
  cmp -s "$model" "$work/many/$(basename "$model")" || same=no
done

printf "%-24s %10s %10s\n" "" "wall ms" "peak MiB"
awk -v w="$best_one" -v k="$peak_one" 'BEGIN { printf "%-24s %10.1f %10.1f\n", "one process, all cores", w / 1e6, k / 1024 }'
awk -v w="$best_many" -v k="$peak_many" -v r="$ranks" \
  'BEGIN { printf "%-24s %10.1f %10.1f\n", r " ranks", w / 1e6, k / 1024 }'
awk -v a="$best_one" -v b="$best_many" -v r="$ranks" -v s="$size" \
  'BEGIN { printf "ratio %d ranks / one process (%d^3 uchar): %.2f (below 1: the ranks are faster)\n", r, s, b / a }'
echo "same files: $same; best of $repeat; load before: $load; $(nproc) cores"
[ "$same" = yes ]
