// p2pdb sign: proposes a product's signature records from sample executables.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "DatabaseLint.h"
#include "ExitCodes.h"
#include "Files.h"
#include "SignatureSearch.h"

namespace p2pdb {
namespace {

struct SignOptions {
    int32_t productId = 0;
    std::vector<std::string> samples;
    std::vector<std::string> others;
    std::size_t size = 8;
    std::size_t count = 5;
};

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

CLI::Validator atLeast(int least) {
    return CLI::Validator(
        [least](std::string& text) -> std::string {
            std::size_t value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() ||
                value < static_cast<std::size_t>(least)) {
                return "must be a number of at least " + std::to_string(least);
            }
            return {};
        },
        ">=" + std::to_string(least));
}

int run_sign(const SignOptions& options) {
    std::string error;
    std::vector<std::string> samples;
    std::vector<std::string> others;
    if (!readAll(options.samples, samples, error) || !readAll(options.others, others, error)) {
        return fail(error, kExitBadInput);
    }
    const std::vector<ProposedRecord> records =
        proposeRecords(samples, others, options.size, options.count);
    if (records.size() < static_cast<std::size_t>(kRecordsToDetect)) {
        return fail("found " + std::to_string(records.size()) + " runs of " +
                        std::to_string(options.size) +
                        " bytes that every sample carries and no other file carries at the same "
                        "offset; a product needs at least " +
                        std::to_string(kRecordsToDetect) + " records",
                    kExitFindings);
    }
    if (records.size() < options.count) {
        fail("found only " + std::to_string(records.size()) + " of the " +
                 std::to_string(options.count) + " records asked for",
             kExitOk);
    }
    errno = 0;
    std::cout << formatSection(options.productId, records);
    return checkStandardOutput(kExitOk);
}

}  // namespace

void setup_sign(CLI::App& app) {
    auto options = std::make_shared<SignOptions>();
    CLI::App* command =
        app.add_subcommand("sign", "Propose a product's signature records from its executables.");
    command->add_option("--product", options->productId, "Product id of the section")->required();
    command
        ->add_option("--sample", options->samples,
                     "Executables of the product (one or more, all of them must match)")
        ->required();
    command
        ->add_option("--other", options->others,
                     "Files that must not match: other products' executables, system files")
        ->required();
    command->add_option("--size", options->size, "Bytes per record")
        ->check(CLI::Range(std::size_t{1}, std::size_t{kLargestRecord}))
        ->capture_default_str();
    command
        ->add_option(
            "--count", options->count,
            "Records to propose, at most (at least " + std::to_string(kRecordsToDetect) + ")")
        ->check(atLeast(kRecordsToDetect))
        ->capture_default_str();
    command->footer(
        "Proposes runs of --size bytes that every sample carries at the same offset and no other "
        "file carries there, skipping runs of only 0x00 or only 0xFF, at non-overlapping offsets "
        "spread over the samples, and prints them as a section to paste into the database.\n\n" +
        exitCodesHelp("sign"));
    command->callback([options] { runCommand([&] { return run_sign(*options); }); });
}

}  // namespace p2pdb
