#!/usr/bin/env bash
# The bundle, the tools and the whole test suite for 64-bit ARM Linux: built
# with Debian's cross compiler, run under qemu-user, and the frames its bundle
# serves compared with those of the machine's own build.
#
#   .ci/cross-aarch64.sh            (after the plain build in build/)
#
# The arm64 libraries the build links, with their headers and the C and C++
# runtimes, are downloaded with a private apt configuration and unpacked into
# build-aarch64/arm64-root: the machine's own packages and its list of dpkg
# architectures are not changed. Only the cross compiler and qemu-user are
# installed on the machine when missing. The same script runs on a
# developer's machine (as root or with sudo for those two packages).
#
#   H5TOXDS_CROSS_BUILD   the cross build folder (build-aarch64)
#   H5TOXDS_NATIVE_BUILD  the machine's build to compare with (build)
#   H5TOXDS_CI_JOBS       parallel jobs (the cores)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"
build="${H5TOXDS_CROSS_BUILD:-build-aarch64}"
native="${H5TOXDS_NATIVE_BUILD:-build}"
jobs="${H5TOXDS_CI_JOBS:-$(nproc)}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
root="$build/arm64-root"
apt_dir="$build/arm64-apt"

step() {
  echo
  echo "=== $* ($(date +%H:%M:%S))"
}
started=$(date +%s)

# --- The cross compiler and the emulator, on the machine ------------------
missing=()
command -v aarch64-linux-gnu-g++ > /dev/null || missing+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 > /dev/null || missing+=(qemu-user)
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- The arm64 packages, unpacked into the build folder -------------------
# The libraries the bundle, the tools and the tests link, with what they need
# in turn; the bitshuffle library without its python module's dependencies.
packages=(liblz4-dev libdeflate-dev libzstd-dev liblzf-dev libpng-dev zlib1g-dev libgtest-dev
  libhdf5-103-1 libgomp1 libstdc++6)
# Headers and link files of the C library come from the cross compiler.
skipped='^(libc6-dev|libc-dev-bin|linux-libc-dev|libcrypt-dev|libtirpc-dev|libnsl-dev|rpcsvc-proto)_'
if [ ! -f "$root/.unpacked" ]; then
  step "arm64 packages into $root"
  rm -rf "$root" "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" \
    "$apt_dir/preferences" "$root"
  : > "$apt_dir/status"
  echo "deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
    > "$apt_dir/sources.list"
  apt_options=(-o APT::Architecture=arm64 -o APT::Architectures=arm64
    -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::Etc::Preferences="$apt_dir/none" -o Dir::Etc::PreferencesParts="$apt_dir/preferences"
    -o Dir::State="$apt_dir" -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::State::status="$apt_dir/status" -o Dir::Cache="$apt_dir/cache"
    -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" -q)
  apt-get "${apt_options[@]}" update > /dev/null
  apt-get "${apt_options[@]}" install -y -d --no-install-recommends "${packages[@]}" > /dev/null
  (cd "$apt_dir/cache/archives" && apt-get "${apt_options[@]}" download bitshuffle > /dev/null)
  count=0
  for deb in "$apt_dir"/cache/archives/*.deb; do
    if basename "$deb" | grep -qE "$skipped"; then continue; fi
    dpkg -x "$deb" "$root"
    count=$((count + 1))
  done
  touch "$root/.unpacked"
  echo "$count packages unpacked"
fi

# --- Build and the whole suite under the emulator -------------------------
step "aarch64 build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/aarch64-linux-gnu.cmake" \
  -DH5TOXDS_TARGET_ROOT="$root" -DH5TOXDS_WERROR=ON > "$build/configure.log"
cmake --build "$build" -j "$jobs"
step "aarch64 test suite under qemu-user"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# --- Frames of the aarch64 bundle against the machine's --------------------
step "frames of the aarch64 bundle against the machine's"
if [ ! -f "$native/CMakeCache.txt" ]; then cmake -S . -B "$native" > /dev/null; fi
cmake --build "$native" -j "$jobs" --target frame_digest h5toxds > /dev/null
rm -rf "$build/sample"
/usr/bin/python3 tests/generator/h5gen.py --sample "$build/sample" > /dev/null
mapfile -t masters < <(
  echo "$build/sample/sample_master.h5"
  find "$build/testdata" -name '*master*.h5' | LC_ALL=C sort
)
emulator=(qemu-aarch64 -L "$root")
"${emulator[@]}" "$build/tests/frame_digest" "$build/h5toxds.so" "${masters[@]}" \
  > "$build/frames-aarch64.txt" 2> /dev/null
"$native/tests/frame_digest" "$native/h5toxds.so" "${masters[@]}" \
  > "$build/frames-native.txt" 2> /dev/null
if ! diff -u "$build/frames-native.txt" "$build/frames-aarch64.txt" > "$build/frames.diff"; then
  echo "the aarch64 bundle reads frames differently:"
  head -n 60 "$build/frames.diff"
  exit 1
fi
echo "$(grep -c '^master ' "$build/frames-native.txt") masters," \
  "$(grep -c '^frame ' "$build/frames-native.txt") frames read alike by both bundles"

# --- The bit-unshuffle kernels of the aarch64 build ------------------------
# Each kernel's output is compared with the bitshuffle library's; the times
# are only a note: emulation says nothing of the speed on real hardware.
if [ -x "$build/bench/bench_unshuffle" ]; then
  step "bit-unshuffle kernels under emulation (times are no measure of real speed)"
  "${emulator[@]}" "$build/bench/bench_unshuffle" --repeat 3
fi
echo "=== aarch64 step took $(($(date +%s) - started)) s"
