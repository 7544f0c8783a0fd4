#!/usr/bin/env bash
# Runs the peer (the numpy script a user would write instead) and quorvel's batch
# job on the same generated 4096 x 4096 pairs of PNG maps, and prints both times
# and their ratio, end to end and for the combine alone, for each pair: smooth
# waves with noise, and a mostly-flat pair as most of a game texture is; at
# each instruction-set level the processor has (QUORVEL_MAX_ISA), lowest first.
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

now() { date +%s.%N; }
runs=${QUORVEL_PEER_RUNS:-3}

# race LEVEL NAME BASE DETAIL, at QUORVEL_MAX_ISA=LEVEL: side by side, each the best of a few runs (the machine
# is shared, and the best run is the one least disturbed by others); then the
# combine alone, the peer's as it prints it and ours from the benchmark program.
# Appends "LEVEL NAME peer-end-to-end ours peer-combine our-combine" to $work/table.
race() {
  local level=$1 name=$2 base=$3 detail=$4 pe=1e9 qe=1e9 peer_combine=1e9 k t0 t1 t2 our_combine
  for ((k = 0; k < runs; ++k)); do
    t0=$(now)
    "$python" "$peers/rnm_numpy.py" "$base" "$detail" "$work/peer.png" 2>"$work/peer.log"
    t1=$(now)
    QUORVEL_MAX_ISA=$level "$build/quorvel" "$base" "$detail" "$work/quorvel.png"
    t2=$(now)
    [ -s "$work/quorvel.png" ] || { echo "bench-peers: the batch job wrote no result" >&2; exit 1; }
    rm -f "$work/quorvel.png"
    read -r pe qe peer_combine < <(awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v pe="$pe" -v qe="$qe" -v pc="$peer_combine" \
      -v c="$(sed -n 's/.*combine \([0-9.]*\)s.*/\1/p' "$work/peer.log")" \
      'BEGIN { p = t1 - t0; q = t2 - t1; print (p < pe ? p : pe), (q < qe ? q : qe), (c < pc ? c : pc) }')
  done
  our_combine=$(QUORVEL_MAX_ISA=$level QUORVEL_PEER_BASE="$base" QUORVEL_PEER_DETAIL="$detail" \
    "$build/quorvel_bench" --benchmark_filter='^Peer/CombineMaps' --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"Peer\/CombineMaps/ { print $3 / 1e9 }')
  echo "$level $name $pe $qe $peer_combine $our_combine" >>"$work/table"
}

for level in $("$build/quorvel_bench" --isa-levels); do
  race "$level" smooth "$work/base.png" "$work/detail.png"
  race "$level" mostly-flat "$work/flat-base.png" "$work/flat-detail.png"
done

processor_line
awk -v runs="$runs" -v loadavg="$(cut -d' ' -f1-3 /proc/loadavg)" '
function row(what, p, q, goal) {
  printf "%-34s %11.3fs %11.3fs %9.1fx  %s\n", what, p, q, p / q, (p / q >= goal ? ">= " goal "x, met" : ">= " goal "x, NOT MET")
}
{
  printf "\n%-34s %12s %12s %10s  %s\n", "4096 x 4096 PNG pair, " $2 ", " $1, "numpy peer", "quorvel", "ratio", "goal"
  row("end to end (load, combine, save)", $3, $4, 3)
  row("combine alone", $5, $6, 20)
}
END { printf "best of %d runs each; load average at the end: %s\n\n", runs, loadavg }' "$work/table"
