#!/usr/bin/env bash
# Installs the Debian packages the build needs, and nothing when they are all there.
# Usage: scripts/install-deps.sh [build|fuzz|peers|package|screenshots|references]...   (default: build)
set -euo pipefail

build_pkgs=(cmake ninja-build g++ pkg-config patch python3 python3-numpy qt6-base-dev libgl-dev libjpeg62-turbo-dev zlib1g-dev libdeflate-dev
            libgtest-dev libgmock-dev libbenchmark-dev libsleef-dev
            fonts-liberation2 libfreetype-dev libfontconfig-dev fonts-dejavu-core
            libharfbuzz-dev libfribidi-dev fonts-noto-core libtiff-dev)
fuzz_pkgs=(clang libclang-rt-14-dev python3-pil)
peers_pkgs=(python3 python3-numpy python3-pil python3-opencv)
# make package: dpkg-shlibdeps computes the dependencies; the two checkers.
package_pkgs=(dpkg-dev desktop-file-utils lintian)
screenshot_pkgs=(xvfb x11-apps imagemagick fonts-dejavu-core xdotool)
# tests/data/metafiles/make-references.sh: a second renderer's pictures of the sample metafiles.
references_pkgs=(libreoffice-draw-nogui fonts-noto-core python3-numpy python3-pil)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build)

wanted=()
for g in "${groups[@]}"; do
  case "$g" in
    build) wanted+=("${build_pkgs[@]}") ;;
    fuzz) wanted+=("${build_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
    peers) wanted+=("${peers_pkgs[@]}") ;;
    package) wanted+=("${package_pkgs[@]}") ;;
    screenshots) wanted+=("${screenshot_pkgs[@]}") ;;
    references) wanted+=("${references_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$g'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these packages are missing and only root can install them: run as root, or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
