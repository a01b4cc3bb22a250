#!/usr/bin/env bash
# Installs a large local collection over a bundle of the same size through the install command, and
# times beside it, on the same disk, the single durable copy that an install can at best be: `cp` of
# the collection's bundle into the game folder, `mv` over a file there and `sync` of it.
#   install_bench.sh STUDVANE_INVOKE [SIZE_MB] [RUNS]
# BENCH_DIR chooses the folder to work in (default: the folder of STUDVANE_INVOKE). IN_PLACE=1 (as
# root) installs as an ordinary user into a game folder that takes no new files: the bundle is
# rewritten in place.
set -euo pipefail

invoke=$(realpath "$1")
size_mb=${2:-500}
runs=${3:-5}
base=${BENCH_DIR:-$(dirname "$invoke")}
in_place=${IN_PLACE:-0}
bundle_name=art-characters-shared-player_assets_all.bundle

work=$(mktemp -d "$base/install-bench.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
mkdir -p "$work/Collections/Bench" "$work/game"
source_file="$work/Collections/Bench/$bundle_name"
head -c "${size_mb}M" /dev/urandom > "$source_file"
old_file="$work/old.bundle"
head -c "${size_mb}M" /dev/urandom > "$old_file"
run_install=("$invoke")
if [ "$in_place" = 1 ]; then
  # The user may not reach the build folder: a copy of the runner in the opened work folder.
  chmod 755 "$work"
  cp "$invoke" "$work/studvane-invoke"
  run_install=(setpriv --reuid=65534 --regid=65534 --clear-groups "$work/studvane-invoke")
fi
sync

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

args=$(printf '{"collectionName":"Bench","installDirectory":"%s"}' "$work/game")
# Each is measured from the same start: the folder holding just the old bundle, all flushed. The
# order alternates between runs, as whichever goes first after the deletions runs on a quieter disk.
prepare() {
  chmod 755 "$work/game"
  rm -f "$work/game/"*
  cp "$old_file" "$work/game/$bundle_name"
  if [ "$in_place" = 1 ]; then
    chown 65534:65534 "$work/game/$bundle_name"
    chmod 555 "$work/game"
  fi
  sync
}
measure_install() {
  prepare
  start=$(now)
  (cd "$work" && "${run_install[@]}" install_collection "$args" > /dev/null 2> "$work/answer")
  end=$(now)
  grep -q '^ok {"success":true' "$work/answer" || { cat "$work/answer"; exit 1; }
  cmp -s "$source_file" "$work/game/$bundle_name" || { echo "installed bundle differs"; exit 1; }
  # A folder that takes no new files gets no backup.
  [ "$in_place" = 1 ] || cmp -s "$old_file" "$work/game/$bundle_name.backup" || { echo "backup differs"; exit 1; }
  install_times+=("$(elapsed "$start" "$end")")
}
measure_copy() {
  prepare
  chmod 755 "$work/game"
  start=$(now)
  cp "$source_file" "$work/game/copy.part"
  mv "$work/game/copy.part" "$work/game/$bundle_name"
  sync "$work/game/$bundle_name"
  end=$(now)
  copy_times+=("$(elapsed "$start" "$end")")
}
install_times=() copy_times=()
for run in $(seq "$runs"); do
  if [ $((run % 2)) = 1 ]; then measure_install; measure_copy; else measure_copy; measure_install; fi
  echo "run $run: install ${install_times[-1]} s, cp + mv + sync ${copy_times[-1]} s"
done

install_median=$(median "${install_times[@]}")
copy_median=$(median "${copy_times[@]}")
[ "$in_place" = 1 ] && echo "installed in place"
echo "file: ${size_mb} MB in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))"
echo "median of $runs runs: install_collection ${install_median} s, cp + mv + sync ${copy_median} s"
awk -v i="$install_median" -v c="$copy_median" \
  'BEGIN { printf "ratio install / (cp + mv + sync): %.2f (target 1.05)\n", i / c }'
