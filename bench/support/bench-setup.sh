# Sourced by the benchmark scripts: bench_require_tools NAME TOOL... stops with a message naming the first
# tool that is not an executable; bench_make_work sets $work to a fresh directory removed on exit.
bench_require_tools() {
  local name="$1" tool
  shift
  for tool in "$@"; do
    if [ ! -x "$tool" ]; then
      echo "$name: $tool: not found (build the release configuration; /usr/bin/time is in scripts/install-deps)" >&2
      exit 1
    fi
  done
}

bench_make_work() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/lm-bench-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
}
