#!/usr/bin/env bash
# Opens the window under Xvfb on a Collections folder of large previews and reports the peak
# resident memory of the window's process (VmHWM) once every preview has been served.
#   preview_memory_bench.sh BUILD_DIR [COLLECTIONS] [PREVIEW_MIB]   (default 30 30)
set -euo pipefail

build=$(cd "$1" && pwd)
count=${2:-30}
mib=${3:-30}
root=$(mktemp -d "${TMPDIR:-/tmp}/preview-bench.XXXXXX")
xvfb_pid="" program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# One PNG of about PREVIEW_MIB MiB (noise, stored without compression), one copy a collection.
python3 - "$root/preview.png" "$mib" <<'PY'
import struct, sys, zlib, random
path, mib = sys.argv[1], int(sys.argv[2])
side = int((mib * 1024 * 1024 / 3) ** 0.5) - 8
rng = random.Random(7)
row = lambda: b"\0" + rng.randbytes(side * 3)
raw = b"".join(row() for _ in range(side))
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)))
    out.write(chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))
PY
for i in $(seq -w "$count"); do
  mkdir -p "$root/work/Collections/Preview $i"
  cp "$root/preview.png" "$root/work/Collections/Preview $i/preview.png"
  echo "stand-in" > "$root/work/Collections/Preview $i/art-characters-shared-player_assets_all.bundle"
done
mkdir -p "$root/home"

Xvfb -displayfd 9 -screen 0 1280x1100x24 -nolisten tcp 9>"$root/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$root/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$root/display")" WEBKIT_DISABLE_DMABUF_RENDERER=1

cd "$root/work"
env -u XDG_CONFIG_HOME HOME="$root/home" "$build/studvane" > "$root/out" 2>&1 &
program_pid=$!
# The previews are served once the page has listed them; the peak is read after the last request
# has had time to finish.
peak=0
for _ in $(seq 60); do
  sleep 0.5
  now=$(awk '/^VmHWM:/ { print $2 }' "/proc/$program_pid/status" 2>/dev/null || echo 0)
  [ "${now:-0}" -gt "$peak" ] && peak=$now
done
echo "$count previews of $(( $(stat -c %s "$root/preview.png") / 1048576 )) MiB: window process peak $((peak / 1024)) MiB"
