#!/usr/bin/env bash
# Runs the peer (the numpy script a user would write instead) and quorvel's batch
# job on the same generated 4096 x 4096 pair of PNG maps, and prints both times
# and their ratio, end to end and for the combine alone.
# Usage: scripts/bench-peers.sh BUILD_DIR [PEERS_DIR]   (default: bench/peers; the peer is PEERS_DIR/rnm_numpy.py)
set -euo pipefail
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
EOF

now() { date +%s.%N; }
runs=${QUORVEL_PEER_RUNS:-3}

# Side by side, each the best of a few runs: the machine is shared, and the best
# run is the one least disturbed by others.
pe=1e9 qe=1e9 peer_combine=1e9
for ((k = 0; k < runs; ++k)); do
  t0=$(now)
  "$python" "$peers/rnm_numpy.py" "$work/base.png" "$work/detail.png" "$work/peer.png" 2>"$work/peer.log"
  t1=$(now)
  "$build/quorvel" "$work/base.png" "$work/detail.png" "$work/quorvel.png"
  t2=$(now)
  [ -s "$work/quorvel.png" ] || { echo "bench-peers: the batch job wrote no result" >&2; exit 1; }
  read -r pe qe peer_combine < <(awk -v t0="$t0" -v t1="$t1" -v t2="$t2" -v pe="$pe" -v qe="$qe" -v pc="$peer_combine" \
    -v c="$(sed -n 's/.*combine \([0-9.]*\)s.*/\1/p' "$work/peer.log")" \
    'BEGIN { p = t1 - t0; q = t2 - t1; print (p < pe ? p : pe), (q < qe ? q : qe), (c < pc ? c : pc) }')
done

# The combine alone: the peer prints its own; ours from the benchmark program.
our_combine=$(QUORVEL_PEER_BASE="$work/base.png" QUORVEL_PEER_DETAIL="$work/detail.png" \
  "$build/quorvel_bench" --benchmark_filter='^Peer/CombineMaps' --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"Peer\/CombineMaps/ { print $3 / 1e9 }')

awk -v pe="$pe" -v qe="$qe" -v pc="$peer_combine" -v qc="$our_combine" -v runs="$runs" \
  -v loadavg="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "\n%-34s %12s %12s %10s  %s\n", "4096 x 4096 PNG pair", "numpy peer", "quorvel", "ratio", "goal"
  printf "%-34s %11.3fs %11.3fs %9.1fx  %s\n", "end to end (load, combine, save)", pe, qe, pe / qe, (pe / qe >= 3 ? ">= 3x, met" : ">= 3x, NOT MET")
  printf "%-34s %11.3fs %11.3fs %9.1fx  %s\n", "combine alone", pc, qc, pc / qc, (pc / qc >= 20 ? ">= 20x, met" : ">= 20x, NOT MET")
  printf "best of %d runs each; load average at the end: %s\n\n", runs, loadavg
}'
