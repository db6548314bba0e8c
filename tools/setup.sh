#!/usr/bin/env bash
# Installs what h5toxds needs to build and test, from Debian's packages.
# Idempotent: it installs only the packages that are missing, and updates the
# package lists at most once. With --bundle-only, just what the bundle and
# the tools need to build (for cmake -DH5TOXDS_BUILD_TESTS=OFF
# -DH5TOXDS_BUILD_BENCH=OFF): a compiler, CMake, the development packages of
# the libraries they link, and help2man for their manual pages.
set -euo pipefail

bundle_packages=(
  build-essential cmake
  liblz4-dev libdeflate-dev libzstd-dev liblzf-dev libpng-dev zlib1g-dev
  help2man
)
packages=(
  "${bundle_packages[@]}" pkg-config
  bitshuffle
  libgtest-dev libhdf5-dev hdf5-tools hdf5-filter-plugin
  python3 python3-numpy python3-h5py python3-hdf5plugin python3-zstandard dials
  clang libclang-rt-14-dev gfortran valgrind
)
case "${1:-}" in
  --bundle-only) packages=("${bundle_packages[@]}") ;;
  "") ;;
  *)
    echo "usage: tools/setup.sh [--bundle-only]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
