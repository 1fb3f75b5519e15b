#!/usr/bin/env bash
# Wall time and peak memory per rank of `lumarith voxelize` on 4 MPI ranks of this machine beside the
# one-process run on all cores, in the same run, on a generated 1024³ uchar noise cloud, the two taking turns
# round after round; checks that both wrote the same files and prints the best and the median of the rounds,
# their ratios and the load. Needs the MPI build (scripts/build mpi) and mpirun.
# Builds nothing: bench/voxelize-mpi.sh [LUMARITH] [SIZE] [RANKS] [REPEAT]
# TMPDIR=/dev/shm puts the volume and the models on a memory file system. MPIRUN_OPTIONS go to mpirun: by
# default the ranks of this one machine talk through shared memory (--mca pml ob1), since Open MPI's UCX
# transport alone takes 0.2 s per run here to start; MPIRUN_OPTIONS= keeps Open MPI's default.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lumarith="${1:-$root/build/mpi/bin/lumarith}"
size="${2:-1024}"
ranks="${3:-4}"
repeat="${4:-5}"
read -r -a mpirun_options <<<"${MPIRUN_OPTIONS---mca pml ob1}"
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

# voxelize OUTPUT [PREFIX...]: one run; sets wall (ns), inside (ns: the command's own time line, from its
# start, MPI's included, to its summary: without the launcher and MPI's end) and rss (KiB, the largest of
# its processes).
voxelize() {
  local output="$1"
  shift
  rm -rf "$output" "$work"/time.*
  local start
  start=$(now)
  "$@" /usr/bin/time -v -o "$work/time.%q{OMPI_COMM_WORLD_RANK}" "$lumarith" voxelize "$input" \
    --output "$output" >"$work/stdout.txt" 2>"$work/stderr.txt" || { cat "$work/stderr.txt" >&2; exit 1; }
  wall=$(( $(now) - start ))
  inside=$(awk '/^time: / { printf "%d", $2 * 1e9 }' "$work/stdout.txt")
  rss=$(cat "$work"/time.* | awk -F': ' '/Maximum resident set size/ { if ($2 > m) m = $2 } END { print m }')
}

walls_one=(); walls_many=(); inside_one=(); inside_many=(); peak_one=0; peak_many=0
for _ in $(seq "$repeat"); do
  voxelize "$work/one"
  walls_one+=("$wall"); inside_one+=("$inside")
  if [ "$rss" -gt "$peak_one" ]; then peak_one=$rss; fi
  voxelize "$work/many" "$mpirun" -n "$ranks" --oversubscribe "${mpirun_options[@]}"
  walls_many+=("$wall"); inside_many+=("$inside")
  if [ "$rss" -gt "$peak_many" ]; then peak_many=$rss; fi
done
same=yes
for model in "$work/one"/*; do
  cmp -s "$model" "$work/many/$(basename "$model")" || same=no
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# best and median (ns) of a list of walls
best() { printf "%s\n" "$@" | sort -n | head -1; }
median() { printf "%s\n" "$@" | sort -n | awk '{ w[NR] = $1 } END { print (NR % 2) ? w[(NR + 1) / 2] : (w[NR / 2] + w[NR / 2 + 1]) / 2 }'; }
best_one=$(best "${walls_one[@]}"); best_many=$(best "${walls_many[@]}")
median_one=$(median "${walls_one[@]}"); median_many=$(median "${walls_many[@]}")
inside_one=$(median "${inside_one[@]}"); inside_many=$(median "${inside_many[@]}")

printf "%-24s %10s %10s %12s %10s\n" "" "best ms" "median ms" "inside ms" "peak MiB"
awk -v b="$best_one" -v m="$median_one" -v i="$inside_one" -v k="$peak_one" \
  'BEGIN { printf "%-24s %10.1f %10.1f %12.1f %10.1f\n", "one process, all cores", b / 1e6, m / 1e6, i / 1e6, k / 1024 }'
awk -v b="$best_many" -v m="$median_many" -v i="$inside_many" -v k="$peak_many" -v r="$ranks" \
  'BEGIN { printf "%-24s %10.1f %10.1f %12.1f %10.1f\n", r " ranks", b / 1e6, m / 1e6, i / 1e6, k / 1024 }'
awk -v a="$best_one" -v b="$best_many" -v c="$median_one" -v d="$median_many" -v r="$ranks" -v s="$size" \
  'BEGIN { printf "ratio %d ranks / one process (%d^3 uchar): best %.2f, median %.2f (below 1: the ranks are faster)\n", r, s, b / a, d / c }'
awk -v a="$inside_one" -v b="$inside_many" \
  'BEGIN { printf "inside the command (median; the launcher and the end of MPI left out): %.2f\n", b / a }'
echo "mpirun options: ${mpirun_options[*]:-none}; same files: $same; $repeat rounds; load before: $load, after: $load_after; $(nproc) cores"
[ "$same" = yes ]
