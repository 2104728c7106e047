#!/usr/bin/env bash
# Installs the Debian packages that building and testing p2pdetect need:
#   scripts/setup.sh                everything scripts/test.sh needs (every stage)
#   scripts/setup.sh build          only what the release build needs (scripts/scan.sh)
#   scripts/setup.sh STAGE...       what those stages of scripts/test.sh need: format, release,
#                                   asan, tsan, fuzz, bench, windows, package
# It first asks dpkg which of them are installed, and runs apt-get only for missing ones: when all
# are there it installs nothing and needs no root. Run as root (or with sudo available).
set -euo pipefail

# The release build: the compilers, and every library that configuring it finds (the tests'
# and benchmarks' too, which it configures).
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
format_packages=(clang-format)
# The benchmarks' peers: YARA (the signature benchmark's, with the same rules) and hivexregedit
# (the uninstall benchmark's, over the same volume).
bench_packages=(yara libwin-hivex-perl)
# The tests of a build of this machine. Those that need Wine, mingw-w64 or clang (Windows
# programs under Wine, PE files built for the tests) are skipped where those are missing; the
# windows and fuzz stages install them.
check_packages=(
  python3-jsonschema                 # the check of the scan's report against its schema
  dpkg-dev                           # dpkg-shlibdeps: the Debian package's dependencies (cpack)
)
fuzz_packages=(
  clang-16 libclang-rt-16-dev        # libFuzzer targets of the parsers
  llvm-16                            # llvm-symbolizer-16: the stack traces of their findings
  lld                                # lld-link: the 64-bit (PE32+) test PE file of the Linux tests
)
# The 32-bit Windows build (scripts/build.sh windows) and its tests under Wine.
windows_packages=(
  g++-mingw-w64-i686                 # the cross compilers (the -posix ones are used)
  libgcrypt-mingw-w64-dev            # libgcrypt and libgpg-error for mingw-w64
  googletest                         # GoogleTest sources, built with the cross compiler
  wine wine64 wine32:i386            # Wine: 64-bit server and prefix, 32-bit programs
  python3                            # the check of the Windows archive
)

packages=()
selections=("$@")
if [ ${#selections[@]} -eq 0 ]; then
  selections=(all)
fi
for selection in "${selections[@]}"; do
  case "$selection" in
    all)
      packages+=("${build_packages[@]}" "${format_packages[@]}" "${check_packages[@]}"
        "${fuzz_packages[@]}" "${windows_packages[@]}" "${bench_packages[@]}")
      ;;
    build | tsan) packages+=("${build_packages[@]}") ;;
    bench) packages+=("${build_packages[@]}" "${bench_packages[@]}") ;;
    format) packages+=("${format_packages[@]}") ;;
    release | asan) packages+=("${build_packages[@]}" "${check_packages[@]}") ;;
    fuzz) packages+=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
    windows) packages+=("${build_packages[@]}" "${windows_packages[@]}") ;;
    package) packages+=("${build_packages[@]}" "${check_packages[@]}" "${windows_packages[@]}") ;;
    *)
      echo "setup.sh: unknown selection '$selection' (all, build, format, release, asan, tsan," \
        "fuzz, bench, windows or package)" >&2
      exit 2
      ;;
  esac
done

missing=()
declare -A seen=()
for p in "${packages[@]}"; do
  if [ -n "${seen[$p]:-}" ]; then continue; fi
  seen[$p]=1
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
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
