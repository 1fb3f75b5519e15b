#!/usr/bin/env bash
# The CUDPP stand-in's radix sort and compaction beside std::stable_sort and std::copy_if (LmComputeBench)
# on one core, as the goals compare them: ROUNDS runs of the whole program pinned to one core with one
# OpenMP thread, then the best and median of every speed-up it printed, with the load before and after.
# LM_BENCH_CPU picks the core (default 0). Builds nothing: bench/compute.sh [LMCOMPUTEBENCH] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="${1:-$root/build/release/bin/LmComputeBench}"
rounds="${2:-5}"
source "$root/bench/support/bench-setup.sh"
bench_require_tools compute.sh "$bench"
bench_make_work
cpu="${LM_BENCH_CPU:-0}"

echo "load before: $(uptime)"
for round in $(seq "$rounds"); do
  OMP_NUM_THREADS=1 taskset -c "$cpu" "$bench" >"$work/round$round.txt" 2>&1
done
echo "load after: $(uptime)"
echo "LmComputeBench on core $cpu, one thread, $rounds rounds: speed-up of the stand-in, best and median"
# A line "TITLE at 2^N: A ms vs B ms, speed-up Rx" per case and round; grouped by TITLE at 2^N.
cat "$work"/round*.txt | awk -F', speed-up ' '
  / at 2\^[0-9]+: .* speed-up / {
    split($1, head, ": "); ratio = $2 + 0
    if (!(head[1] in count)) order[++cases] = head[1]
    values[head[1], ++count[head[1]]] = ratio
  }
  END {
    for (c = 1; c <= cases; ++c) {
      name = order[c]; n = count[name]
      for (i = 1; i <= n; ++i) sorted[i] = values[name, i]
      for (i = 2; i <= n; ++i) for (j = i; j > 1 && sorted[j - 1] > sorted[j]; --j) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
      }
      median = n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
      printf "%-72s best %6.2fx  median %6.2fx\n", name, sorted[n], median
      if (name ~ /^radix sort \(key-value\) vs/ && name ~ /2\^24$/) goalSort = median
      if (name ~ /^compaction/ && (minCompaction == "" || median < minCompaction)) minCompaction = median
    }
    if (goalSort != "")
      printf("goal: key-value radix sort of 2^24 pairs at least 5x std::stable_sort on one core: median %.2fx, %s\n",
             goalSort, goalSort >= 5 ? "met" : "MISSED")
    if (minCompaction != "")
      printf("goal: compaction at least as fast as std::copy_if at every size: slowest median %.2fx, %s\n",
             minCompaction, minCompaction >= 1 ? "met" : "MISSED")
  }'
