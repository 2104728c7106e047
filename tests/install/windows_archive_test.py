#!/usr/bin/env python3
"""The Windows release archive: windows_archive_test.py CPACK BUILD

Builds the archive of the Windows build folder BUILD with cpack (into a scratch folder, removed
afterwards) and checks that it holds what a user of the release needs: the core library, the
module, both programs, the bundled catalog, database and key, libgcrypt's DLLs, the exported
header and the text on loading the module.
"""
import pathlib
import subprocess
import sys
import tempfile
import zipfile

WANTED = [
    "bin/TALVOCore.dll", "bin/p2pdetect.dll", "bin/p2pdetect.exe", "bin/p2pdb.exe",
    "bin/products.json", "bin/V2AZED_Detection_Database.dat",
    "bin/V2AZED_Detection_Database.key", "include/p2pdetect/Exports.h",
    "loading-the-module.txt",
]


def main() -> int:
    cpack, build = sys.argv[1], pathlib.Path(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="p2pdetect-archive.") as scratch:
        run = subprocess.run(
            [cpack, "-G", "ZIP", "-B", scratch, "--config", str(build / "CPackConfig.cmake")],
            capture_output=True, text=True, check=False)
        if run.returncode != 0:
            print(run.stdout, run.stderr, sep="\n", file=sys.stderr)
            print("windows_archive_test: cpack failed", file=sys.stderr)
            return 1
        archives = list(pathlib.Path(scratch).glob("p2pdetect-*-win32.zip"))
        if len(archives) != 1:
            print(f"windows_archive_test: cpack made {sorted(p.name for p in archives)}",
                  file=sys.stderr)
            return 1
        with zipfile.ZipFile(archives[0]) as archive:
            tops = {n.split("/", 1)[0] for n in archive.namelist()}
            names = {n.split("/", 1)[1] for n in archive.namelist() if "/" in n}
    missing = [w for w in WANTED if w not in names]
    if not any(n.startswith("bin/libgcrypt-") and n.endswith(".dll") for n in names):
        missing.append("bin/libgcrypt-*.dll")
    if tops != {archives[0].name[:-len(".zip")]}:
        missing.append(f"one top folder named as the archive (found {sorted(tops)})")
    if missing:
        print("windows_archive_test: the release archive lacks: " + ", ".join(missing),
              file=sys.stderr)
        return 1
    print(f"release archive {archives[0].name}: {len(names)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
