// p2pdetect call --machine FILE: the call protocol (CallProtocol.h) on standard input and
// output, against one machine for the whole run.
#include <cerrno>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "CallProtocol.h"
#include "Commands.h"

namespace p2phost {

namespace {

// Setup registers the subcommand and returns a closure; once parsing has filled the options, that
// closure builds one session and feeds it requests until the protocol loop returns.
struct CallOptions {
    CommonOptions common;
};

int run_call(const CallOptions& options) {
    Session session(options.common);
    session.useMachine();
    // Built from objects the session hands out, so it is declared after the session and destroyed
    // before it.
    CallSession calls(session.module(), session.terminations());
    if (!runCallProtocol(std::cin, std::cout, calls)) {
        // A false return counts as a failed write to standard output; errno is read at once,
        // before another call can overwrite it.
        throw standardOutputFailure(errno);
    }
    return kExitSuccess;
}

}  // namespace

Command setup_call(CLI::App& app) {
    auto options = std::make_shared<CallOptions>();
    CLI::App* command = app.add_subcommand(
        "call",
        "call any export of the module: one JSON request per line on stdin, one JSON "
        "response per line on stdout");
    addCommonOptions(*command, options->common);
    command->footer(callProtocolHelp() +
                    "\nThe catalog's records answer the inputs lookups (product id, 1..4, 0) "
                    "that the machine description does not list itself.\n\n" +
                    exitCodesHelp("call"));
    return Command{command, [options] { return run_call(*options); }};
}

}  // namespace p2phost
