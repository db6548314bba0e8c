#!/usr/bin/env bash
# CI after the plain build and test run: the Debian package built in a
# bundle-only build of its own (no tests, no benchmark; with -g, so that the
# debugging symbols go into the dbgsym package), checked by lintian (an
# error fails the run), installed with dpkg -i, and the installed tools run
# on the sample series from their installed paths, the check tool through
# the input file the input tool wrote (so through the installed bundle, as
# the host would load it). The package is removed again at the end. Runs as
# root (or with sudo) on a clean Debian machine after tools/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# dpkg-shlibdeps works out the package's dependencies, help2man makes the
# manual pages, lintian checks the package.
for tool in dpkg-shlibdeps:dpkg-dev help2man:help2man lintian:lintian; do
  if ! command -v "${tool%%:*}" > /dev/null; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${tool##*:}"
  fi
done

echo
echo "=== Debian package ($(date +%H:%M:%S))"
cmake -S . -B build-package -DH5TOXDS_BUILD_TESTS=OFF -DH5TOXDS_BUILD_BENCH=OFF \
  -DH5TOXDS_WERROR=ON -DCMAKE_CXX_FLAGS=-g > /dev/null
cmake --build build-package -j "${JOBS:-$(nproc)}"
rm -f build-package/h5toxds_*.deb build-package/h5toxds-dbgsym_*.ddeb
(cd build-package && cpack -G DEB)
package="$(ls build-package/h5toxds_*.deb)"
dpkg-deb --info "$package" | grep -E '^ (Package|Version|Depends|Maintainer):'

echo
echo "=== lintian ($(date +%H:%M:%S))"
# Errors fail the run; warnings and notes are shown. (Not on the dbgsym
# package: cpack writes its md5sums with the build folder's paths.)
lintian --fail-on error --info "$package"
echo "lintian: no error"

work="$(mktemp -d)"
cleanup() {
  $sudo dpkg --purge h5toxds > /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if ! $sudo dpkg -i "$package"; then
  # Runtime libraries not there yet: apt installs them and finishes the
  # package's configuration.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -f
fi

for tool in h5toxds-check h5toxds-inp h5toxds-dump; do /usr/bin/$tool --version; done
/usr/bin/python3 tests/generator/h5gen.py --sample "$work/sample" > /dev/null
/usr/bin/h5toxds-check --no-progress "$work/sample/sample_master.h5"
/usr/bin/h5toxds-inp --detector PIXEL -o "$work/sample/XDS.INP" "$work/sample/sample_master.h5"
cat "$work/sample/XDS.INP"
bundle="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/h5toxds/h5toxds.so"
grep -qx "LIB=$bundle" "$work/sample/XDS.INP"
(cd "$work/sample" && /usr/bin/h5toxds-check --no-progress XDS.INP) | tee "$work/check.txt"
grep -qx "bundle           $bundle" "$work/check.txt"
grep -q '^frames read      20 of 20' "$work/check.txt"
(cd "$work/sample" && /usr/bin/h5toxds-check --no-progress --frames 2 --png 2 frame.png XDS.INP) \
  | tee "$work/one.txt"
grep -qx 'overloaded       2 pixels per frame (at -1 outside the pixel mask)' "$work/one.txt"
for page in h5toxds-check h5toxds-inp h5toxds-dump; do test -s "/usr/share/man/man1/$page.1.gz"; done
echo "package installed and run from /usr/bin and $(dirname "$bundle")"
