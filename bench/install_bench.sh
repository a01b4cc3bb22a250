#!/usr/bin/env bash
# Installs a large local collection through the install command and times `cp` of the same file
# beside it, both on the same disk.
#   install_bench.sh STUDVANE_INVOKE [SIZE_MB] [RUNS]
# BENCH_DIR chooses the folder to work in (default: the folder of STUDVANE_INVOKE). IN_PLACE=1 (as
# root) installs as an ordinary user into a game folder that takes no new files, over a bundle of
# the same size: the bundle is rewritten in place.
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
install_times=() cp_times=() cp_sync_times=()
for run in $(seq "$runs"); do
  chmod 755 "$work/game"
  rm -f "$work/game/$bundle_name" "$work/game/$bundle_name.backup" "$source_file.cp"
  if [ "$in_place" = 1 ]; then
    head -c "${size_mb}M" /dev/urandom > "$work/game/$bundle_name"
    chown 65534:65534 "$work/game/$bundle_name"
    chmod 555 "$work/game"
  fi
  sync
  start=$(now)
  (cd "$work" && "${run_install[@]}" install_collection "$args" > /dev/null 2> "$work/answer")
  end=$(now)
  grep -q '^ok {"success":true' "$work/answer" || { cat "$work/answer"; exit 1; }
  cmp -s "$source_file" "$work/game/$bundle_name" || { echo "installed bundle differs"; exit 1; }
  install_times+=("$(elapsed "$start" "$end")")

  sync
  start=$(now)
  cp "$source_file" "$source_file.cp"
  end=$(now)
  cp_times+=("$(elapsed "$start" "$end")")

  rm -f "$source_file.cp"
  sync
  start=$(now)
  cp "$source_file" "$source_file.cp"
  sync "$source_file.cp"
  end=$(now)
  cp_sync_times+=("$(elapsed "$start" "$end")")
  echo "run $run: install ${install_times[-1]} s, cp ${cp_times[-1]} s, cp + sync ${cp_sync_times[-1]} s"
done

install_median=$(median "${install_times[@]}")
cp_median=$(median "${cp_times[@]}")
cp_sync_median=$(median "${cp_sync_times[@]}")
[ "$in_place" = 1 ] && echo "installed in place"
echo "file: ${size_mb} MB in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }'))"
echo "median of $runs runs: install_collection ${install_median} s, cp ${cp_median} s, cp + sync ${cp_sync_median} s"
awk -v i="$install_median" -v c="$cp_median" -v s="$cp_sync_median" \
  'BEGIN { printf "ratio install / cp: %.2f (target 1.15); install / (cp + sync): %.2f\n", i / c, i / s }'
