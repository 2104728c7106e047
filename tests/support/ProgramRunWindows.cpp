/*
 * Runs a program through CreateProcessW, with its input from a pipe and its output and error in
 * files of a scratch directory. The arguments are joined into one command line, which the child
 * splits again, so each passes through quoted first. Handles owns the kernel handles, and
 * runProgram closes some of them early because the pipe's behaviour depends on who still holds its
 * ends. The files are read once the child has ended; a failed step leaves the status at -1.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/ProgramRun.h"

namespace p2ptest {
namespace {

constexpr DWORD kLongestRunMilliseconds = 60 * 1000;

std::wstring wide(const std::string& utf8) {
    return p2pdetect::program::pathFromUtf8(utf8).wstring();
}

// One argument as the child's C runtime (and CommandLineToArgvW) splits it back out: quoted
// when it is empty or holds white space or quotes, a backslash doubled where a quote follows.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need doubling. One
        // backslash before a quote becomes three and then the quote: two stand for the backslash
        // and the third escapes the quote. Before any other character the count is unchanged.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// A file the child writes as its standard output or error.
HANDLE inheritableOutputFile(const std::string& path) {
    // The TRUE makes the handle inheritable, without which CreateProcessW would not pass it to the
    // child.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(wide(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Closes the handles it holds when it goes.
struct Handles {
    std::vector<HANDLE> held;
    HANDLE keep(HANDLE handle) {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, while the pipe's ends start as
        // null. Neither is stored, but both are returned for the caller to test.
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            held.push_back(handle);
        }
        return handle;
    }
    void close(HANDLE handle) {
        for (HANDLE& h : held) {
            if (h == handle) {
                ::CloseHandle(h);
                // Cleared so that the destructor does not close the same handle a second time.
                h = nullptr;
            }
        }
    }
    ~Handles() {
        for (HANDLE h : held) {
            if (h != nullptr) {
                ::CloseHandle(h);
            }
        }
    }
};

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input) {
    ProgramRun run;
    ScratchDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    // Declared after capture and so destroyed before it: the output files are closed here before
    // their directory is removed.
    Handles handles;
    const HANDLE out = handles.keep(inheritableOutputFile(outPath));
    const HANDLE err = handles.keep(inheritableOutputFile(errPath));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr;
    HANDLE inWrite = nullptr;
    const bool piped = ::CreatePipe(&inRead, &inWrite, &inherit, 0) != 0;
    handles.keep(inRead);
    handles.keep(inWrite);
    // The child gets the pipe's reading end only; it sees the end of its input once the
    // writing end below is closed.
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || !piped ||
        ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0) == 0) {
        ADD_FAILURE() << "cannot set up the child's streams";
        return run;
    }

    std::wstring commandLine = quoted(wide(program));
    for (const std::string& arg : args) {
        commandLine += L" " + quoted(wide(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance has to
    // be on (TRUE) for the three standard handles to reach the child.
    if (::CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child) == 0) {
        ADD_FAILURE() << "cannot start " << program << " (error " << ::GetLastError() << ")";
        return run;
    }
    handles.keep(child.hProcess);
    handles.keep(child.hThread);
    // While this process held the reading end, a write after the child's exit would not fail, and
    // could block for good once the pipe was full.
    handles.close(inRead);
    handles.close(out);
    handles.close(err);

    // A program that exits without reading all of its input breaks the pipe: writing stops.
    std::size_t written = 0;
    while (written < input.size()) {
        DWORD put = 0;
        // The cap keeps the length within a DWORD: 70000 bytes go as 65536 and then 4464 when each
        // write is taken whole.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 65536));
        if (::WriteFile(inWrite, input.data() + written, chunk, &put, nullptr) == 0 || put == 0) {
            break;
        }
        written += put;
    }
    handles.close(inWrite);

    // The minute counts from here, after the input has been written. TerminateProcess may return
    // before the process is gone, hence the second wait.
    if (::WaitForSingleObject(child.hProcess, kLongestRunMilliseconds) != WAIT_OBJECT_0) {
        ::TerminateProcess(child.hProcess, 1);
        ::WaitForSingleObject(child.hProcess, INFINITE);
        ADD_FAILURE() << program << " still ran after a minute and was killed";
        return run;
    }
    DWORD exitCode = 0;
    if (::GetExitCodeProcess(child.hProcess, &exitCode) == 0) {
        ADD_FAILURE() << "cannot read the exit status of " << program;
        return run;
    }
    // The exit code is unsigned, so a large one turns negative here: 0xC0000005, an access
    // violation, reads as -1073741819.
    run.status = static_cast<int>(exitCode);
    run.out = readFileBytes(p2pdetect::program::pathFromUtf8(outPath));
    run.err = readFileBytes(p2pdetect::program::pathFromUtf8(errPath));
    return run;
}

}  // namespace p2ptest
