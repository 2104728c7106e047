// A process table of the tests' own. A test that lists, looks up or ends live processes must see
// only the processes it started, and must be unable to end any other: on Linux its program runs
// in a PID namespace of its own, with a /proc of its own in a mount namespace of its own (made
// through a user namespace where the test is not root). The program's main enters it before any
// test runs; a test that needs it and finds none is skipped with the reason, never run against
// the whole machine.
//
// Under Wine the test programs share the wineserver of the build's prefix, so the namespace is
// made around the whole run (scripts/own-process-table.sh, which the Windows stage of
// scripts/test.sh runs CTest in), and scripts/wine-run.sh tells each program that it runs there.
#pragma once

#include <optional>
#include <string>

namespace p2ptest {

// The environment variable that tells a program the process table it runs in is the tests'
// own: its value is the PID namespace (as /proc/self/ns/pid reads), set by the one who made it.
inline constexpr const char* kOwnProcessTableVariable = "P2PTEST_PROCESS_TABLE";

// Called first thing by the test programs' main. On Linux, makes the namespaces and returns in
// the process that runs the tests inside them; the process that started the program waits
// outside and exits with the tests' status, and never returns. Where the namespaces cannot be
// made it returns in the original process, which then runs outside (see whyNotOwnProcessTable).
void enterOwnProcessTable();

// Why the tests do not run in a process table of their own; none when they do.
std::optional<std::string> whyNotOwnProcessTable();

}  // namespace p2ptest

// Skips the current test unless it runs in a process table of its own.
#define P2PTEST_REQUIRE_OWN_PROCESS_TABLE()                                    \
    do {                                                                       \
        if (const auto whyNot = ::p2ptest::whyNotOwnProcessTable()) {          \
            GTEST_SKIP() << "no process table of the test's own: " << *whyNot; \
        }                                                                      \
    } while (false)
