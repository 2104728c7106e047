/*
 * Registers the shared options on one subcommand, using a table of what that subcommand uses to
 * decide which of them its help shows. Registration only binds each option to a field of the
 * options structure; CLI11 fills the fields when it parses, so the structure must outlive the
 * parse.
 */
#include "CommonOptions.h"

#include <CLI/CLI.hpp>

#include "DefaultFiles.h"
#include "ExitCodes.h"
#include "OptionUses.h"

namespace p2phost {

void addCommonOptions(CLI::App& command, CommonOptions& options) {
    // The uses are looked up by name, so the subcommand must already have its final name when it
    // is passed in.
    const OptionUses uses = optionUsesOf(command.get_name());
    // An option the subcommand does not use is accepted, so that one set of options serves
    // every subcommand, and hidden from its help (CLI11 hides the group "").
    const auto shown = [](CLI::Option* option, bool used) {
        if (!used) {
            option->group("");
        }
    };
    shown(command.add_option("--machine", options.machine,
                             "machine description (JSON) to run on; default: the live machine, "
                             "where this platform has one"),
          uses.machine);
    // The exclusion names an option that CLI11 must already know, so --machine has to be added
    // first; otherwise excludes throws. Hiding an option does not lift the exclusion: giving both
    // is a parse error in every subcommand.
    shown(command
              .add_option("--windows-root", options.windowsRoot,
                          "read the Windows side (registry, files) of this Wine prefix or mounted "
                          "Windows volume instead of the default prefix; a prefix's processes are "
                          "its own Wine programs only, a volume is offline (no processes)")
              ->excludes("--machine"),
          uses.machine);
    shown(command.add_option(
              "--products", options.products,
              std::string("product catalog (JSON); default: products.json beside the program") +
                  installedCatalogPlace()),
          uses.catalog);
    shown(command.add_option("--module", options.module,
                             std::string("detection module to load; default: ") + kModuleFileName +
                                 " beside the program" + installedModulePlace()),
          uses.module);
    // Key and database follow the machine's visibility, not the module's, because they replace
    // parts of the machine.
    shown(command.add_option("--key-file", options.keyFile,
                             "the detection database key: a file holding it as the key file that "
                             "is delivered beside the database does; it replaces the key of a "
                             "machine description, or on the live machine the delivered key file"),
          uses.machine);
    shown(command.add_option("--database", options.database,
                             "an encrypted detection database (as p2pdb encrypt writes it) that "
                             "replaces the machine's own, beside its core library; give its key "
                             "with --key-file unless the machine's key opens it"),
          uses.machine);
    // Shown by a different use than --trace: a subcommand that uses a machine but no module lists
    // --trace in its help and leaves this one out.
    shown(command.add_flag("--verbose", options.verbose,
                           "print each call and the statuses the module records to stderr"),
          uses.module);
    shown(command.add_flag("--trace", options.trace,
                           "print every core operation of each call to stderr, with its "
                           "arguments and outcome (the processes looked up, the uninstall "
                           "searches, the files read), and the inputs and settings the module "
                           "reads; --verbose still adds the recorded statuses"),
          uses.machine);
    command.footer(exitCodesHelp(command.get_name()));
}

}  // namespace p2phost
