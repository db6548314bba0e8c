#!/usr/bin/env bash
# CI after the plain build and test run: the Debian package built from that
# build, installed with dpkg -i, and the installed tools run on the sample
# series from their installed paths, the check tool through the input file
# the input tool wrote (so through the installed bundle, as the host would
# load it). The package is removed again at the end. Runs as root (or with
# sudo) on a clean Debian machine after tools/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# dpkg-shlibdeps works out the package's dependencies.
if ! command -v dpkg-shlibdeps > /dev/null; then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends dpkg-dev
fi

echo
echo "=== Debian package ($(date +%H:%M:%S))"
rm -f build/h5toxds_*.deb
(cd build && cpack -G DEB)
package="$(ls build/h5toxds_*.deb)"
dpkg-deb --info "$package" | grep -E '^ (Package|Version|Depends):'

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
grep -qx 'LIB=/usr/lib/h5toxds.so' "$work/sample/XDS.INP"
(cd "$work/sample" && /usr/bin/h5toxds-check --no-progress XDS.INP) | tee "$work/check.txt"
grep -q '^bundle           /usr/lib/h5toxds.so$' "$work/check.txt"
grep -q '^frames read      20 of 20' "$work/check.txt"
echo "package installed and run from /usr/bin and /usr/lib"
