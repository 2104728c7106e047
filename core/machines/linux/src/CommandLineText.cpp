// The joining and quoting of a process's arguments into one Windows command line.
#include "CommandLineText.h"

#include <vector>

#include "ProcessNames.h"

namespace TALVO::procfs {

namespace {

// One argument of a command line as Windows programs split them: quoted when empty or when it
// holds white space or a double quote; inside quotes, a double quote and the backslashes before
// it or before the closing quote are escaped. The program name (the first argument) follows the
// simpler rule Windows applies to it: it is only put between quotes.
void appendArgument(std::wstring& out, std::wstring_view argument, bool programName) {
    const bool plain =
        !argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos;
    if (plain) {
        out += argument;
        return;
    }
    if (programName && argument.find(L'"') == std::wstring_view::npos) {
        out += L'"';
        out += argument;
        out += L'"';
        return;
    }
    out += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
}

}  // namespace

std::wstring windowsCommandLine(std::string_view bytes, bool wine) {
    std::vector<std::string_view> arguments;
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const auto nul = rest.find('\0');
        arguments.push_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nul + 1);
    }
    if (wine) {
        while (!arguments.empty() && arguments.back().empty()) {
            arguments.pop_back();
        }
    }
    std::wstring joined;
    std::wstring argument;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            joined += L' ';
        }
        assignWide(argument, arguments[i]);
        appendArgument(joined, argument, i == 0);
    }
    return joined;
}

}  // namespace TALVO::procfs
