#!/usr/bin/env bash
# Runs the peer (the numpy script a user would write instead) and quorvel's batch
# job on the same generated 4096 x 4096 pairs of maps, and prints both times
# and their ratio, end to end and for the combine alone, for each pair: smooth
# waves with noise, and a mostly-flat pair as most of a game texture is; at
# each instruction-set level the processor has (QUORVEL_MAX_ISA), lowest first.
# Then the deep job against the float64 peer (rnm_numpy_deep.py): a 16-bit
# PNG pair to a 16-bit PNG (--depth=16), and a 16-bit TIFF pair to a TIFF.
# Usage: scripts/bench-peers.sh BUILD_DIR [PEERS_DIR]   (default: bench/peers; the peer is PEERS_DIR/rnm_numpy.py)
set -euo pipefail
. "$(dirname "$0")/processor-line.sh"
build=${1:-build}
peers=${2:-$(dirname "$0")/../bench/peers}
python=/usr/bin/python3  # Debian's, with python3-numpy and python3-pil

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Smooth waves with a little noise: a shape map and a detail map.
"$python" - "$work" <<'EOF'
import sys, numpy as np
from PIL import Image
n = 4096
y, x = np.mgrid[0:n, 0:n].astype(np.float64) / n
rng = np.random.default_rng(7)
def normal_map(waves, steep, name):
    h = sum(np.sin(2 * np.pi * (fx * x + fy * y) + ph) / (fx * fx + fy * fy) ** 0.5
            for fx, fy, ph in waves)
    gy, gx = np.gradient(h * steep)
    nx, ny, nz = -gx * n / 40, -gy * n / 40, np.ones_like(h)
    length = np.sqrt(nx * nx + ny * ny + nz * nz)
    noise = rng.integers(-1, 2, (n, n, 3))
    rgb = np.stack([nx / length * 255 + 127, ny / length * 255 + 127, nz / length * 255], -1)
    rgb = np.clip(np.rint(rgb) + noise, 0, 255)
    rgb[..., 2] = np.maximum(rgb[..., 2], 1)  # never the null pixel
    Image.fromarray(rgb.astype(np.uint8)).save(f"{sys.argv[1]}/{name}")
normal_map([(3, 1, 0), (-1, 4, 1.7), (2, -3, 4.1)], 1.0, "base.png")
normal_map([(40, 12, 0), (-16, 52, 1.7), (36, -44, 4.1)], 0.15, "detail.png")

# Flat (127, 127, 255) but for a few raised panels with bevelled edges, seams
# cut across the map and round screw heads.
def panel_map(seed, name):
    r = np.random.default_rng(seed)
    h = np.zeros((n, n), np.float32)
    yy, xx = np.mgrid[0:n, 0:n]
    for _ in range(24):
        pw, ph = r.integers(160, 800, 2)
        x0, y0 = r.integers(0, n - pw), r.integers(0, n - ph)
        edge = np.minimum(np.minimum(xx - x0, x0 + pw - 1 - xx), np.minimum(yy - y0, y0 + ph - 1 - yy))
        h = np.maximum(h, np.clip(edge, 0, 3) * (edge >= 0))
    for _ in range(8):
        h[:, r.integers(0, n)] -= 1
        h[r.integers(0, n), :] -= 1
    d = np.mgrid[-4:5, -4:5]
    dome = np.sqrt(np.maximum(16 - (d[0] ** 2 + d[1] ** 2), 0)) / 2
    for cx, cy in r.integers(4, n - 5, (3000, 2)):
        h[cy - 4:cy + 5, cx - 4:cx + 5] += dome
    gy, gx = np.gradient(h)
    length = np.sqrt(gx * gx + gy * gy + 1)
    rgb = np.stack([-gx / length * 255 + 127, -gy / length * 255 + 127, 255 / length], -1)
    rgb = np.clip(np.rint(rgb), 0, 255)
    rgb[..., 2] = np.maximum(rgb[..., 2], 1)
    flat = np.mean(np.all(rgb == (127, 127, 255), axis=-1))
    print(f"{name}: {100 * flat:.1f}% flat", file=sys.stderr)
    Image.fromarray(rgb.astype(np.uint8)).save(f"{sys.argv[1]}/{name}")
panel_map(1, "flat-base.png")
panel_map(2, "flat-detail.png")
EOF

# The smooth pair again as a 16-bit bake: the same waves, every channel at 16
# bits with its low bits kept, as PNG and as Deflate TIFF.
"$python" - "$work" <<'EOF'
import sys, numpy as np, cv2
n = 4096
y, x = np.mgrid[0:n, 0:n].astype(np.float64) / n
def normal_map(waves, steep, name):
    h = sum(np.sin(2 * np.pi * (fx * x + fy * y) + ph) / (fx * fx + fy * fy) ** 0.5
            for fx, fy, ph in waves)
    gy, gx = np.gradient(h * steep)
    nx, ny, nz = -gx * n / 40, -gy * n / 40, np.ones_like(h)
    length = np.sqrt(nx * nx + ny * ny + nz * nz)
    rgb = np.stack([nx / length * 65535 + 32639, ny / length * 65535 + 32639, nz / length * 65535], -1)
    rgb = np.clip(np.rint(rgb), 0, 65535).astype(np.uint16)
    rgb[..., 2] = np.maximum(rgb[..., 2], 1)  # never the null pixel
    bgr = np.ascontiguousarray(rgb[..., ::-1])
    cv2.imwrite(f"{sys.argv[1]}/{name}.png", bgr)
    cv2.imwrite(f"{sys.argv[1]}/{name}.tif", bgr, [cv2.IMWRITE_TIFF_COMPRESSION, 8])
normal_map([(3, 1, 0), (-1, 4, 1.7), (2, -3, 4.1)], 1.0, "base16")
normal_map([(40, 12, 0), (-16, 52, 1.7), (36, -44, 4.1)], 0.15, "detail16")
EOF

now() { date +%s.%N; }
runs=${QUORVEL_PEER_RUNS:-3}

# race LEVEL NAME BASE DETAIL [DEEP RESULT OPTION], at QUORVEL_MAX_ISA=LEVEL: side by side, each the best of a few runs (the machine
# is shared, and the best run is the one least disturbed by others); then the
# combine alone, the peer's as it prints it and ours from the benchmark program.
# Appends "LEVEL NAME peer-end-to-end ours peer-combine our-combine" to $work/table.
# With DEEP (1) the peer is rnm_numpy_deep.py, the result is named RESULT
# (out.png or out.tif) and quorvel gets OPTION (--depth=16 or nothing) first.
race() {
  local level=$1 name=$2 base=$3 detail=$4 deep=${5:-0} out=${6:-out.png} option=${7:-}
  local pe=1e9 qe=1e9 peer_combine=1e9 k t0 t1 t2 our_combine peer=rnm_numpy.py bench=Peer/CombineMaps
  local env_base=QUORVEL_PEER_BASE env_detail=QUORVEL_PEER_DETAIL
  if [ "$deep" = 1 ]; then
    peer=rnm_numpy_deep.py bench=Peer/DeepCombineMaps env_base=QUORVEL_PEER_DEEP_BASE env_detail=QUORVEL_PEER_DEEP_DETAIL
  fi
  for ((k = 0; k < runs; ++k)); do
    t0=$(now)
    "$python" "$peers/$peer" "$base" "$detail" "$work/peer-$out" 2>"$work/peer.log"
    t1=$(now)
    QUORVEL_MAX_ISA=$level "$build/quorvel" $option "$base" "$detail" "$work/quorvel-$out"
    t2=$(now)
    [ -s "$work/quorvel-$out" ] || { echo "bench-peers: the batch job wrote no result" >&2; exit 1; }
    rm -f "$work/quorvel-$out"
    read -r pe qe peer_combine < <(awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v pe="$pe" -v qe="$qe" -v pc="$peer_combine" \
      -v c="$(sed -n 's/.*combine \([0-9.]*\)s.*/\1/p' "$work/peer.log")" \
      'BEGIN { p = t1 - t0; q = t2 - t1; print (p < pe ? p : pe), (q < qe ? q : qe), (c < pc ? c : pc) }')
  done
  our_combine=$(env QUORVEL_MAX_ISA=$level $env_base="$base" $env_detail="$detail" \
    "$build/quorvel_bench" --benchmark_filter="^$bench" --benchmark_format=csv 2>/dev/null |
    awk -F, -v b="\"$bench" 'index($0, b) == 1 { print $3 / 1e9 }')
  echo "$level ${name// /-} $pe $qe $peer_combine $our_combine $deep" >>"$work/table"
}

for level in $("$build/quorvel_bench" --isa-levels); do
  race "$level" smooth "$work/base.png" "$work/detail.png"
  race "$level" mostly-flat "$work/flat-base.png" "$work/flat-detail.png"
  race "$level" 16-bit-PNG "$work/base16.png" "$work/detail16.png" 1 out.png --depth=16
  race "$level" 16-bit-TIFF "$work/base16.tif" "$work/detail16.tif" 1 out.tif
done

processor_line
awk -v runs="$runs" -v loadavg="$(cut -d' ' -f1-3 /proc/loadavg)" '
function row(what, p, q, goal) {
  printf "%-34s %11.3fs %11.3fs %9.1fx  %s\n", what, p, q, p / q, (p / q >= goal ? ">= " goal "x, met" : ">= " goal "x, NOT MET")
}
{
  printf "\n%-34s %12s %12s %10s  %s\n", "4096 x 4096 " ($7 ? "pair, " : "PNG pair, ") $2 ", " $1,
    ($7 ? "float64 peer" : "numpy peer"), "quorvel", "ratio", "goal"
  row("end to end (load, combine, save)", $3, $4, 3)
  row("combine alone", $5, $6, $7 ? 10 : 20)
}
END { printf "best of %d runs each; load average at the end: %s\n\n", runs, loadavg }' "$work/table"
