// p2pdetect module-version: the module's answer to its version method. Needs no machine.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "CallBracket.h"
#include "Commands.h"
#include "TALVO/TALVOCore.h"
#include "json/StrictJson.h"

namespace p2phost {

namespace {

using p2pdetect::json::dumpCompact;
using p2pdetect::json::Json;

// Looks the version method up by name in the session's module, calls it once inside a bracket that
// collects the errors recorded meanwhile, and prints the answer as plain text or JSON. Diagnostics
// go to stderr, so stdout carries the answer alone.
struct ModuleVersionOptions {
    CommonOptions common;
    bool json = false;
};

int run_module_version(const ModuleVersionOptions& options) {
    Session session(options.common);
    const p2pdetect::MethodFn method = session.module().method("IP2P_GetModuleVersion");
    if (method == nullptr) {
        throw ExitError{kExitInternal, "IP2P_GetModuleVersion is not bound"};
    }
    TALVO::typeProperty result;
    int32_t status = 0;
    // The lambda fills status and result by reference, so both must be declared before the call
    // and outlive it.
    const std::vector<TALVO::ErrorEntry> recorded =
        bracketCall(nullptr, [&] { status = method(0, 0, 0, nullptr, nullptr, &result); }).recorded;
    if (options.common.verbose) {
        std::fprintf(stderr, "p2pdetect: IP2P_GetModuleVersion returned %d\n", status);
        for (const TALVO::ErrorEntry& entry : recorded) {
            std::fprintf(stderr, "recorded: %d %s:%d\n", entry.status, entry.file.c_str(),
                         entry.line);
        }
    }
    // Both conditions are needed: a status of 0 with an answer that is not a string still counts
    // as unanswered.
    const bool answered =
        status >= 0 && result.answerKind() == TALVO::typeProperty::AnswerKind::String;
    const std::string version =
        answered ? TALVO::CStringUtils::WStringToString(result.stringAnswer()) : std::string();
    if (options.json) {
        Json object = Json::object();
        // Null marks a missing answer and stays distinct from an empty version string, which
        // prints as "".
        object["module_version"] = answered ? Json(version) : Json(nullptr);
        object["status"] = status;
        writeOut(dumpCompact(object) + "\n");
    } else if (answered) {
        writeOut(version + "\n");
    } else {
        // With a status of -5 the line reads "- (IP2P_GetModuleVersion returned -5)".
        writeOut("- (IP2P_GetModuleVersion returned " + std::to_string(status) + ")\n");
    }
    // An unanswered call also ends here, so scripts must look at the output or the JSON status,
    // not the exit code.
    return kExitSuccess;
}

}  // namespace

Command setup_module_version(CLI::App& app) {
    auto options = std::make_shared<ModuleVersionOptions>();
    CLI::App* command =
        app.add_subcommand("module-version", "the version the module reports of itself");
    command->add_flag("--json", options->json, "print the answer as a JSON object");
    addCommonOptions(*command, options->common);
    return Command{command, [options] { return run_module_version(*options); }};
}

}  // namespace p2phost
