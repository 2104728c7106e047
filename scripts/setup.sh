#!/usr/bin/env bash
# Installs the Debian packages that building and testing p2pdetect need. Only missing packages
# are installed, so a second run is quick. Run as root (or with sudo available).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config   # build
  libgcrypt20-dev                    # Triple-DES and SHA-256 for the detection database
  nlohmann-json3-dev                 # machine descriptions and JSON output
  libtinyxml-dev                     # XML attributes read by the core (CXpathUtils)
  libhivex-dev                       # registry hives of a mounted Windows volume
  clang-16 libclang-rt-16-dev        # libFuzzer targets of the parsers
  lld                                # lld-link: the 64-bit (PE32+) test PE file of the Linux tests
  libcli11-dev                       # command-line parsing of the programs
  libgtest-dev libgmock-dev          # tests
  libbenchmark-dev                   # benchmarks
  clang-format                       # formatting check
  # The 32-bit Windows build (scripts/build.sh windows) and its tests under Wine.
  g++-mingw-w64-i686                 # the cross compilers (the -posix ones are used)
  libgcrypt-mingw-w64-dev            # libgcrypt and libgpg-error for mingw-w64
  googletest                         # GoogleTest sources, built with the cross compiler
  wine wine64 wine32:i386            # Wine: 64-bit server and prefix, 32-bit programs
)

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
