// The subcommands of p2pdb. Each file sets up one subcommand on the application and runs it
// from the subcommand's callback.
#pragma once

#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace p2pdb {

void setup_encrypt(CLI::App& app);
void setup_decrypt(CLI::App& app);
void setup_lint(CLI::App& app);
void setup_sign(CLI::App& app);

// Runs a subcommand's work from its callback and hands a non-zero exit status on to main (as
// the RuntimeError that CLI11 provides for this). An exception out of the work, such as memory
// running out on a huge input, ends the program with the bad-input status and its message.
void runCommand(const std::function<int()>& work);

// Prints "p2pdb: message" to standard error and returns `status`.
int fail(const std::string& message, int status);

// After writing to std::cout (errno cleared before): `status` when everything went out, else the
// bad-input status, with the message of the failed write.
int checkStandardOutput(int status);

}  // namespace p2pdb
