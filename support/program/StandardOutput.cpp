#include "program/StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#ifndef _WIN32
#include <signal.h>
#endif

namespace p2pdetect::program {

void reportClosedPipes() {
#ifndef _WIN32
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

bool writeStandardOutput(std::string_view text) {
    errno = 0;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::ferror(stdout) == 0;
}

std::string closeStandardOutput() {
    // std::cout writes through stdout's buffer (it is synchronised with stdio), so its failures
    // show on both; what it still holds goes out with the flush of stdout.
    errno = 0;
    std::cout.flush();
    bool failed = std::cout.fail();
    int error = failed ? errno : 0;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        failed = true;
        error = errno;
    }
    failed = failed || std::ferror(stdout) != 0;
    // A file system may report a failed write only when the file is closed.
    errno = 0;
    if (std::fclose(stdout) != 0) {
        failed = true;
        if (error == 0) {
            error = errno;
        }
    }
    return failed ? writeFailure(error) : std::string();
}

std::string writeFailure(int error) {
    return error != 0 ? std::string(std::strerror(error)) : std::string("the write failed");
}

}  // namespace p2pdetect::program
