// Standard output whose writing fails is a failure of the program, not output silently lost: a
// full disk, a device that takes nothing (/dev/full), a pipe whose reader has gone. Both programs
// check every write they make through a stream, and once more at the end.
#pragma once

#include <string>
#include <string_view>

namespace p2pdetect::program {

// Makes a write to a pipe without a reader fail with EPIPE, to be reported like any other
// failed write, instead of ending the program silently with SIGPIPE (POSIX). Nothing to do on
// Windows, where such a write only fails. Call at the start of main.
void reportClosedPipes();

// Writes `text` to stdout (the C stream): false, with errno set, when it cannot.
bool writeStandardOutput(std::string_view text);

// Flushes std::cout and stdout and closes stdout, after which nothing may be written to it.
// Empty when everything written to it went out; else why it did not ("No space left on
// device"), "the write failed" when the system gave no reason.
std::string closeStandardOutput();

// The reason of a failed write as the messages give it: strerror(error), or "the write failed"
// for 0.
std::string writeFailure(int error);

}  // namespace p2pdetect::program
