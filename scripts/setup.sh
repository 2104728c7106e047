#!/usr/bin/env bash
# Installs the Debian packages that building and testing p2pdetect need:
#   scripts/setup.sh          everything scripts/test.sh needs
#   scripts/setup.sh build    only what the release build needs (scripts/scan.sh)
# It first asks dpkg which of them are installed, and runs apt-get only for missing ones: when all
# are there it installs nothing and needs no root. Run as root (or with sudo available).
set -euo pipefail

# The release build: the compilers, and every library that configuring it finds (the tests'
# and benchmarks' too, which it builds).
build_packages=(
  cmake ninja-build g++ pkg-config   # build
  libgcrypt20-dev                    # Triple-DES and SHA-256 for the detection database
  nlohmann-json3-dev                 # machine descriptions and JSON output
  libtinyxml-dev                     # XML attributes read by the core (CXpathUtils)
  libhivex-dev                       # registry hives of a mounted Windows volume
  libcli11-dev                       # command-line parsing of the programs
  libgtest-dev libgmock-dev          # tests
  libbenchmark-dev                   # benchmarks
)
# The rest of the test script.
test_packages=(
  clang-16 libclang-rt-16-dev        # libFuzzer targets of the parsers
  llvm-16                            # llvm-symbolizer-16: the stack traces of their findings
  lld                                # lld-link: the 64-bit (PE32+) test PE file of the Linux tests
  clang-format                       # formatting check
  dpkg-dev                           # dpkg-shlibdeps: the Debian package's dependencies (cpack)
  python3-jsonschema                 # the check of the scan's report against its schema
  # The 32-bit Windows build (scripts/build.sh windows) and its tests under Wine.
  g++-mingw-w64-i686                 # the cross compilers (the -posix ones are used)
  libgcrypt-mingw-w64-dev            # libgcrypt and libgpg-error for mingw-w64
  googletest                         # GoogleTest sources, built with the cross compiler
  wine wine64 wine32:i386            # Wine: 64-bit server and prefix, 32-bit programs
)

case "${1:-all}" in
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  build) packages=("${build_packages[@]}") ;;
  *) echo "setup.sh: unknown selection '$1' (all or build)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# wine32 is a package of the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
