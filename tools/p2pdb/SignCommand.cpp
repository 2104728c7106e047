// p2pdb sign: proposes a product's signature records from sample executables, and prints them
// as a section or writes that section into a database text.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Catalog.h"
#include "Commands.h"
#include "DatabaseLint.h"
#include "ExitCodes.h"
#include "Files.h"
#include "SignatureSearch.h"
#include "program/ProgramEnvironment.h"
#include "program/Utf8Path.h"

namespace p2pdb {
namespace {

namespace fs = p2pdetect::program::files;

// Where the installed layout keeps the catalog, relative to the program's folder; the build
// compiles it in where that layout differs from the build folder's.
#if defined(P2PDB_INSTALLED_DATA_DIR)
constexpr std::string_view kInstalledDataDir = P2PDB_INSTALLED_DATA_DIR;
#else
// Empty means no installed layout was compiled in: defaultCatalog then considers only the
// program's folder, and the help text leaves the second place out.
constexpr std::string_view kInstalledDataDir;
#endif

struct SignOptions {
    std::string product;   // an id, or a name of the catalog
    std::string products;  // the catalog; empty: products.json beside the program (or installed)
    std::string into;      // the database text to write the section into; empty: print it
    std::vector<std::string> samples;
    std::vector<std::string> others;
    // Bytes per record; the option's check keeps it between 1 and kLargestRecord.
    std::size_t size = 8;
    // An upper bound, not a demand: fewer records are accepted with a message as long as
    // kRecordsToDetect is reached.
    std::size_t count = 5;
    bool followLinks = false;  // write the file that an --into link names
};

// Fills contents[i] from paths[i] and stops at the first file that cannot be read, with `error`
// naming it. The later entries then stay empty, so the caller must not use `contents` after false.
bool readAll(const std::vector<std::string>& paths, std::vector<std::string>& contents,
             std::string& error) {
    contents.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!readWhole(paths[i], contents[i], error, kProgramInput)) {
            return false;
        }
    }
    return true;
}

// Builds a check that follows the CLI11 convention: an empty string accepts the value, any other
// string is the message that refuses it.
CLI::Validator atLeast(int least) {
    return CLI::Validator(
        [least](std::string& text) -> std::string {
            std::size_t value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            // Parsing into an unsigned type refuses a sign, and the test on `end` refuses trailing
            // characters: "5x" parses as 5 but stops before the x. Empty and overflowing text come
            // back as an error code.
            if (error != std::errc() || end != text.data() + text.size() ||
                value < static_cast<std::size_t>(least)) {
                return "must be a number of at least " + std::to_string(least);
            }
            return {};
        },
        ">=" + std::to_string(least));
}

// The catalog p2pdetect reads by default: products.json beside the program, else in the
// installed layout's data folder when that one exists.
std::filesystem::path defaultCatalog() {
    const std::filesystem::path program = p2pdetect::program::programDirectory();
    const std::filesystem::path beside = program / "products.json";
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined counts as absent.
    if (kInstalledDataDir.empty() || std::filesystem::exists(beside, ec)) {
        return beside;
    }
    // Normalizing folds parent steps without touching the disk: a program folder /opt/bin joined
    // with ../share gives /opt/share/products.json.
    const std::filesystem::path installed =
        (program / p2pdetect::program::pathFromUtf8(kInstalledDataDir) / "products.json")
            .lexically_normal();
    // With a catalog in neither place the path beside the program is returned, and loading it then
    // reports the failure.
    return std::filesystem::exists(installed, ec) ? installed : beside;
}

// The product id that --product gives: the number itself, or the id of the catalog's product of
// that name (ignoring case). kExitOk, or the exit status, having said why.
int productIdOf(const SignOptions& options, int32_t& productId) {
    const std::string& text = options.product;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), productId);
    // Only text that is a number to its last character is an id. "12abc" stores 12 in productId
    // but stops at the a, so it goes on to the name lookup, which overwrites the 12 or fails. A
    // number too large for 32 bits is looked up as a name too. An id needs no catalog, so none is
    // loaded for it.
    if (error == std::errc() && end == text.data() + text.size()) {
        return kExitOk;
    }
    const std::filesystem::path file = options.products.empty()
                                           ? defaultCatalog()
                                           : p2pdetect::program::pathFromUtf8(options.products);
    const p2phost::CatalogLoadResult loaded = p2phost::loadCatalog(file);
    if (!loaded.catalog) {
        return fail(loaded.error, kExitBadInput);
    }
    const p2phost::Product* product = loaded.catalog->find(text);
    // An unknown name is a usage error, unlike a catalog that cannot be loaded, which is bad
    // input.
    if (product == nullptr) {
        return fail("--product: no product is named \"" + text + "\" in " +
                        p2pdetect::program::utf8Text(file),
                    kExitUsage);
    }
    productId = product->id;
    return kExitOk;
}

// The section in place of the product's old one in the database text `path`, which is replaced
// whole, keeping its permissions.
int writeInto(const std::string& path, int32_t productId, const std::string& section,
              bool followLinks) {
    std::string text;
    std::string error;
    // For "-" this reads standard input, and the write below goes to standard output, so the
    // command works as a filter.
    if (!readWhole(path, text, error)) {
        return fail(error, kExitBadInput);
    }
    std::string updated;
    // The new text is built completely in memory before any write, so a database whose old section
    // cannot be located is left as it was.
    if (!placeSection(text, productId, section, updated, error)) {
        return fail(inputName(path) + ": " + error + "; nothing was written", kExitBadInput);
    }
    WriteOptions write;
    write.followLinks = followLinks;
    // Standard output has no permissions to carry over. When the mode cannot be read, `write`
    // keeps its default and the write itself decides the outcome.
    if (fs::Mode mode = 0; path != kStandardStream && fs::modeOf(path, mode)) {
        write.mode = mode;
    }
    errno = 0;
    if (!writeWhole(path, updated, error, write)) {
        return fail(error, kExitBadInput);
    }
    // For a file, writeWhole has already given the final result; only standard output gets the
    // further check.
    return path == kStandardStream ? checkStandardOutput(kExitOk) : kExitOk;
}

// Resolves the product before reading any executable, so a mistyped name fails without loading the
// samples. Then it reads both sets of files, searches them for records, and either prints the
// formatted section or hands it to writeInto.
int run_sign(const SignOptions& options) {
    int32_t productId = 0;
    if (const int status = productIdOf(options, productId); status != kExitOk) {
        return status;
    }
    std::string error;
    std::vector<std::string> samples;
    std::vector<std::string> others;
    if (!readAll(options.samples, samples, error) || !readAll(options.others, others, error)) {
        return fail(error, kExitBadInput);
    }
    const std::vector<ProposedRecord> records =
        proposeRecords(samples, others, options.size, options.count);
    // Too few records for a detection stop the command before anything is printed or written,
    // whatever --count asked for.
    if (records.size() < static_cast<std::size_t>(kRecordsToDetect)) {
        return fail("found " + std::to_string(records.size()) + " runs of " +
                        std::to_string(options.size) +
                        " bytes that every sample carries and no other file carries at the same "
                        "offset; a product needs at least " +
                        std::to_string(kRecordsToDetect) + " records",
                    kExitFindings);
    }
    // Here fail serves only to give the message; its result is dropped and the command carries on.
    // With --count 5 and 4 records found, the 4 are still used, provided they reach
    // kRecordsToDetect.
    if (records.size() < options.count) {
        fail("found only " + std::to_string(records.size()) + " of the " +
                 std::to_string(options.count) + " records asked for",
             kExitOk);
    }
    const std::string section = formatSection(productId, records);
    if (!options.into.empty()) {
        return writeInto(options.into, productId, section, options.followLinks);
    }
    // Cleared so that an error number from the file reads above is not blamed on the output.
    errno = 0;
    std::cout << section;
    return checkStandardOutput(kExitOk);
}

}  // namespace

void setup_sign(CLI::App& app) {
    // Shared with the callback, which runs after this function has returned; the parser also
    // writes into the struct through the references registered below.
    auto options = std::make_shared<SignOptions>();
    CLI::App* command =
        app.add_subcommand("sign", "Propose a product's signature records from its executables.");
    command
        ->add_option("--product", options->product,
                     "The product of the section: its id, or its name in the catalog (any case)")
        ->required();
    command->add_option(
        "--products", options->products,
        std::string("Product catalog (JSON) that names the products, read for a --product name; "
                    "default: products.json beside the program") +
            (kInstalledDataDir.empty() ? "" : ", else in " + std::string(kInstalledDataDir)));
    command->add_option("--into", options->into,
                        "Database text to write the section into, in place of the product's "
                        "section (at the end of the database when it has none); the file is "
                        "replaced whole, keeping its permissions ('-': standard input to "
                        "standard output)");
    command->add_flag(fs::kFollowLinksOption, options->followLinks,
                      "When the --into file is a symbolic link, write the file it names (the link "
                      "stays); without this such a file is refused");
    command
        ->add_option("--sample", options->samples,
                     "Executables of the product (one or more, all of them must match)")
        ->required();
    // Required because these files are what rules runs out: without them, bytes that the samples
    // share with unrelated programs would be proposed as well.
    command
        ->add_option("--other", options->others,
                     "Files that must not match: other products' executables, system files")
        ->required();
    // The lower bound matters: proposeRecords returns nothing for size 0, which would look like
    // samples with no common bytes.
    command->add_option("--size", options->size, "Bytes per record")
        ->check(CLI::Range(std::size_t{1}, std::size_t{kLargestRecord}))
        ->capture_default_str();
    // There is only a lower bound, hence atLeast instead of a range; asking for more than the
    // samples offer just yields fewer records.
    command
        ->add_option(
            "--count", options->count,
            "Records to propose, at most (at least " + std::to_string(kRecordsToDetect) + ")")
        ->check(atLeast(kRecordsToDetect))
        ->capture_default_str();
    command->footer(
        "Proposes runs of --size bytes that every sample carries at the same offset and no other "
        "file carries there, skipping runs of only 0x00 or only 0xFF, at non-overlapping offsets "
        "spread over the samples, and prints them as a section to paste into the database, or with "
        "--into writes that section into the database text.\n\n" +
        exitCodesHelp("sign"));
    // The outer lambda owns a copy of the pointer, so the inner one can safely refer to it while
    // runCommand runs.
    command->callback([options] { runCommand([&] { return run_sign(*options); }); });
}

}  // namespace p2pdb
