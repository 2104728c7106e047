/*
 * Builds the exit code section of the help text, in ascending order of the codes. A line appears
 * when the subcommand's name calls for it or when optionUsesOf says that its options touch a
 * catalog, a machine or the module. Without a name, the lines that depend on the name appear in
 * their widest wording.
 */
#include "ExitCodes.h"

#include "OptionUses.h"

namespace p2phost {

std::string exitCodesHelp(const std::string& subcommand) {
    const bool all = subcommand.empty();
    const OptionUses uses = optionUsesOf(subcommand);
    std::string text = "Exit codes:\n  0  success\n";
    if (all || subcommand == "scan") {
        text += "  1  scan --fail-if-found: a product is installed or running\n";
    }
    // Decides the wording of code 2. Since terminate is caught by the branch before, which adds
    // the --pid case, the shorter product wording serves installed, running and networks; scan and
    // other names get only the bad option.
    const bool asksOneProduct = subcommand == "installed" || subcommand == "running" ||
                                subcommand == "networks" || subcommand == "terminate";
    if (all || subcommand == "terminate") {
        text +=
            "  2  usage error: a bad option, an unknown product, a question the catalog does "
            "not give the product, a --pid that the product's terminate method does not "
            "match\n";
    } else if (asksOneProduct) {
        text +=
            "  2  usage error: a bad option, an unknown product, a question the catalog does "
            "not give the product\n";
    } else {
        text += "  2  usage error: a bad option\n";
    }
    // Machine is tested before catalog because its text already covers a refused catalog; a
    // subcommand that uses both must get one line for code 3, not two.
    if (uses.machine) {
        text +=
            "  3  bad input file: a product catalog or machine description that is refused "
            "(the message names the file and the place), a --key-file or --database file "
            "that is refused, or a --windows-root folder that holds no Windows "
            "installation\n";
    } else if (uses.catalog) {
        text +=
            "  3  bad input file: a product catalog that is refused (the message names the "
            "file and the place)\n";
    }
    if (uses.module) {
        text += "  4  the module cannot be loaded or lacks an export\n";
    }
    if (uses.machine) {
        text += "  5  no --machine given, and there is no live machine on this platform\n";
    }
    // With no name, one entry has to cover both commands that can end with 6, so each case names
    // its command. The two branches below can drop that or say more.
    if (all) {
        text +=
            "  6  incomplete: scan --fail-if-found found nothing, but some questions failed; "
            "terminate --yes ended nothing, and its question failed\n";
    } else if (subcommand == "scan") {
        text +=
            "  6  scan --fail-if-found: nothing found, but some questions failed (the scan is "
            "incomplete)\n";
    } else if (subcommand == "terminate") {
        text +=
            "  6  --yes: nothing was ended, and the question failed (a failed lookup, a "
            "detection database that could not be read): processes may have been missed\n";
    }
    if (all || subcommand == "terminate") {
        // The prefix is made a std::string so that the pieces can be joined with +. The full list
        // reads "7  terminate --yes: ...", while the help of terminate itself reads "7  --yes:
        // ...".
        text += std::string("  7  ") + (all ? "terminate " : "") +
                "--yes: a process that the method asked to end still runs (it "
                "survived its termination, refused it or the termination failed, or it is this "
                "program or its parent, which are never ended), or one named by --pid was not "
                "ended; the output names each (6 instead when nothing was ended and the question "
                "failed)\n";
    }
    // One leading space instead of two keeps the two-digit codes right-aligned with the single
    // digits above: each code ends in the third column.
    text += " 70  an internal error of the program\n";
    if (all) {
        text +=
            " 73  the output cannot be written: standard output (a full disk, a closed pipe), "
            "or the file of snapshot --output\n";
    } else if (subcommand == "snapshot") {
        text +=
            " 73  the output cannot be written: standard output (a full disk, a closed pipe), "
            "or the file of --output\n";
    } else {
        text += " 73  standard output cannot be written (a full disk, a closed pipe)\n";
    }
    return text;
}

}  // namespace p2phost
