#!/bin/sh
# Installs the build into a scratch prefix, moves the prefix elsewhere (the installed layout is
# relocatable) and checks one use of it:
#
#   install_test.sh scan         BUILD SOURCE
#       the installed p2pdetect (which finds the module, the catalog and the database from its
#       own folder) prints what the build's own program prints, and the installed p2pdb decrypts
#       the installed database with the installed key into the database's source text
#   install_test.sh find-package BUILD SOURCE VERSION CXX GENERATOR MAKE_PROGRAM [CXXFLAGS]
#       tests/consumer configured with find_package(p2pdetect) against the prefix, built and run
#   install_test.sh pkg-config   BUILD SOURCE VERSION CXX PKG_CONFIG [CXXFLAGS]
#       tests/consumer/consumer.cpp compiled with the flags of the installed p2pdetect.pc, and run
#   install_test.sh deb          BUILD SOURCE VERSION CPACK
#       the Debian package (cpack -G DEB, written into the scratch folder): its name, version
#       and dependencies, and its programs, unpacked, answering as the build's do
#
# The scratch folder is removed whatever the outcome.
set -eu
mode=$1
build=$2
source=$3
shift 3

scratch=$(mktemp -d "${TMPDIR:-/tmp}/p2pdetect-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
# Nothing but the installed run paths may find the installed libraries.
unset LD_LIBRARY_PATH

fail() {
    echo "install_test: $*" >&2
    exit 1
}

if [ "$mode" = deb ]; then
    version=$1 cpack=$2
    "$cpack" -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake" \
        >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
    deb=$(ls "$scratch/package"/*.deb)
    [ "$(basename "$deb")" = "p2pdetect_${version}_$(dpkg --print-architecture).deb" ] ||
        fail "the package is named $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package is not version $version"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package names no maintainer"
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libgcrypt20 libhivex0 libstdc++6; do
        # The package names of "name (>= version), ...".
        printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' |
            grep -q -x -F "$library" ||
            fail "the package does not depend on $library: $depends"
    done
    # Unpacked anywhere, its /usr is an installed prefix as any other.
    dpkg-deb -x "$deb" "$scratch/root"
    mv "$scratch/root/usr" "$scratch/prefix"
else
    cmake --install "$build" --prefix "$scratch/staged" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log" >&2; fail "cmake --install $build failed"; }
    mv "$scratch/staged" "$scratch/prefix"
fi
prefix=$scratch/prefix

# The consumer's expected output: a class of the core, then the module's answer.
expect_consumer() {
    printf 'core: 8700 SKYPE.EXE\nmodule: 0 %s\n' "$1" >"$scratch/consumer.expected"
    "$2" >"$scratch/consumer.out" || fail "the consumer $2 failed"
    diff -u "$scratch/consumer.expected" "$scratch/consumer.out" ||
        fail "the consumer printed other answers"
}

case "$mode" in
scan | deb)
    for file in bin/p2pdetect bin/p2pdb lib/TALVOCore.so lib/p2pdetect.so \
        lib/V2AZED_Detection_Database.dat lib/V2AZED_Detection_Database.key \
        share/p2pdetect/products.json include/p2pdetect/Exports.h include/TALVO/TALVOCore.h \
        share/man/man1/p2pdetect.1 share/man/man1/p2pdb.1 \
        lib/cmake/p2pdetect/p2pdetectConfig.cmake lib/pkgconfig/p2pdetect.pc; do
        [ -f "$prefix/$file" ] || fail "the installed layout lacks $file"
    done
    # Nothing lies beside the installed programs but the programs.
    extra=$(ls "$prefix/bin" | grep -v -x -e p2pdetect -e p2pdb || true)
    [ -z "$extra" ] || fail "bin holds more than the programs: $extra"

    machine=$source/examples/workstation.json
    for command in "scan --machine $machine" "scan --json --machine $machine" \
        "products" "module-version"; do
        # shellcheck disable=SC2086  # the command's words
        "$build/bin/p2pdetect" $command >"$scratch/built.out" ||
            fail "the build's p2pdetect $command failed"
        # shellcheck disable=SC2086
        (cd "$scratch" && "$prefix/bin/p2pdetect" $command) >"$scratch/installed.out" ||
            fail "the installed p2pdetect $command failed"
        # The report's time is the second it was written, and its provenance names the files
        # each program read (a description's database is encrypted afresh at each load): the
        # parts that may differ. The installed program's catalog is the installed one.
        case $command in
        *--json*)
            python3 - "$scratch/built.out" "$scratch/installed.out" "$prefix" <<'PYTHON' ||
import json, sys
built, installed, prefix = sys.argv[1:]
reports = []
for name in (built, installed):
    with open(name, encoding="utf-8") as text:
        reports.append(json.load(text))
catalog = reports[1]["provenance"]["catalog"]["path"]
if not catalog.startswith(prefix + "/"):
    sys.exit(f"the installed p2pdetect read the catalog {catalog}, not its own")
for name, report in zip((built, installed), reports):
    report.pop("time")
    report.pop("provenance")
    with open(name, "w", encoding="utf-8") as out:
        json.dump(report, out, indent=2, ensure_ascii=False)
        out.write("\n")
PYTHON
                fail "the installed p2pdetect $command reports another provenance"
            ;;
        esac
        diff -u "$scratch/built.out" "$scratch/installed.out" ||
            fail "the installed p2pdetect $command prints otherwise than the build's"
    done
    [ -s "$scratch/installed.out" ] || fail "the installed p2pdetect printed nothing"

    "$prefix/bin/p2pdb" decrypt --key-file "$prefix/lib/V2AZED_Detection_Database.key" \
        "$prefix/lib/V2AZED_Detection_Database.dat" "$scratch/database.txt" ||
        fail "the installed p2pdb cannot decrypt the installed database with its key"
    cmp "$source/data/detection/database.txt" "$scratch/database.txt" ||
        fail "the installed database is not the bundled one"
    ;;
find-package)
    version=$1 cxx=$2 generator=$3 make_program=$4 cxxflags=${5:-}
    cmake -S "$source/tests/consumer" -B "$scratch/consumer" -G "$generator" \
        -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_PREFIX_PATH="$prefix" \
        >"$scratch/configure.log" 2>&1 ||
        { cat "$scratch/configure.log" >&2; fail "the consumer does not configure"; }
    cmake --build "$scratch/consumer" >"$scratch/build.log" 2>&1 ||
        { cat "$scratch/build.log" >&2; fail "the consumer does not build"; }
    expect_consumer "$version" "$scratch/consumer/consumer"
    ;;
pkg-config)
    version=$1 cxx=$2 pkg_config=$3 cxxflags=${4:-}
    # Only the installed file: no package of the system's may answer for it.
    PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
    export PKG_CONFIG_LIBDIR
    [ "$("$pkg_config" --modversion p2pdetect)" = "$version" ] ||
        fail "p2pdetect.pc gives another version than $version"
    cflags=$("$pkg_config" --cflags p2pdetect)
    libs=$("$pkg_config" --libs p2pdetect)
    module=$("$pkg_config" --variable=module p2pdetect)
    libdir=$("$pkg_config" --variable=libdir p2pdetect)
    [ -f "$module" ] || fail "p2pdetect.pc names the module $module, which is not installed"
    # shellcheck disable=SC2086  # the flags' words
    "$cxx" -std=c++20 $cxxflags $cflags "-DP2PDETECT_MODULE_FILE=\"$module\"" \
        "$source/tests/consumer/consumer.cpp" -o "$scratch/consumer" $libs "-Wl,-rpath,$libdir" ||
        fail "the consumer does not build with: $cflags $libs"
    expect_consumer "$version" "$scratch/consumer"
    ;;
*)
    fail "unknown check '$mode' (scan, find-package, pkg-config or deb)"
    ;;
esac
