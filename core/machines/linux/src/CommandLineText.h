// A command line of /proc (NUL-separated arguments) as the text Windows shows for it.
#pragma once

#include <string>
#include <string_view>

namespace TALVO::procfs {

// The arguments of `bytes` joined by spaces, each quoted so that Windows programs split the text
// back into the same arguments; the program name is only put between quotes, as Windows reads
// it. A Wine program's (`wine`) trailing empty arguments are left out: Wine rewrites its
// arguments in place and leaves the rest of their space empty.
std::wstring windowsCommandLine(std::string_view bytes, bool wine);

}  // namespace TALVO::procfs
