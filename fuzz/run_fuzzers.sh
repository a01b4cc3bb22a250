#!/usr/bin/env bash
# Runs every fuzz target of a build for a fixed time, in parallel, and prints how many inputs each
# ran. Usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS [PARALLEL]
# New inputs go to BUILD_DIR/fuzz-corpus/<target> (the seeds in fuzz/corpus/ are only read); a
# failing input is written to BUILD_DIR/fuzz-artifacts/ and the script fails.
set -u
build=$(realpath "$1")
seconds=$2
parallel=${3:-$(nproc)}
source_dir=$(realpath "$(dirname "$0")")
symbolizer=$(command -v llvm-symbolizer-19 || ls /usr/lib/llvm-19/bin/llvm-symbolizer 2>/dev/null || true)

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
mkdir -p "$build/fuzz-corpus" "$build/fuzz-logs" "$build/fuzz-artifacts"
scratch=$(mktemp -d -p /dev/shm studvane-fuzz-run-XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run_one() {
  local target=$1 name
  name=$(basename "$target")
  local seeds="$source_dir/corpus/${name%_fuzz}"
  local dict="$source_dir/${name%_fuzz}.dict"
  mkdir -p "$build/fuzz-corpus/$name" "$scratch/$name"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=1 -timeout=10
              -rss_limit_mb=2048 -artifact_prefix="$build/fuzz-artifacts/$name-")
  [ -f "$dict" ] && args+=(-dict="$dict")
  local corpora=("$build/fuzz-corpus/$name")
  [ -d "$seeds" ] && corpora+=("$seeds")
  # The real-world files the tests use seed the targets that read such inputs.
  local realworld="$source_dir/../tests/fixtures/realworld"
  case "$name" in
    library_folders_fuzz) corpora+=("$realworld/steam") ;;
    file_host_extraction_fuzz) corpora+=("$realworld/mediafire" "$realworld/gist") ;;
    update_info_extraction_fuzz) corpora+=("$realworld/gist") ;;
  esac
  STUDVANE_FUZZ_SCRATCH="$scratch/$name" ASAN_SYMBOLIZER_PATH="$symbolizer" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$target" "${args[@]}" "${corpora[@]}" >"$build/fuzz-logs/$name.log" 2>&1
  echo $? >"$build/fuzz-logs/$name.rc"
}
export -f run_one
export build seconds source_dir symbolizer scratch
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {}

failed=0
printf '%-28s %12s %10s %8s  %s\n' target runs exec/s new result
for target in "${targets[@]}"; do
  name=$(basename "$target")
  log="$build/fuzz-logs/$name.log"
  rc=$(cat "$build/fuzz-logs/$name.rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  new=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
  result=ok
  if [ "$rc" != 0 ]; then
    result="FAILED (exit $rc, log $log)"
    failed=1
  fi
  printf '%-28s %12s %10s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "${new:-?}" "$result"
done
if [ $failed != 0 ]; then
  for target in "${targets[@]}"; do
    name=$(basename "$target")
    if [ "$(cat "$build/fuzz-logs/$name.rc")" != 0 ]; then
      echo "---- $name"
      grep -v -E '^(#[0-9]+|INFO:|\s*$)' "$build/fuzz-logs/$name.log" | tail -40
    fi
  done
fi
exit $failed
