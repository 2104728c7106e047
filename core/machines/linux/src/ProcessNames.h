// The names a listing gives processes: the file names of images and arguments, the Wine loader
// that runs a Windows program, and the bytes of /proc as wide text.
#pragma once

#include <string>
#include <string_view>

namespace TALVO::procfs {

// A Unix name's bytes as wide text, into `out`: ASCII directly, anything else without loss
// through wideFromUnixName (a byte outside UTF-8 is a lone U+DC80-U+DCFF, turned back into that
// byte where the platform opens the path).
void assignWide(std::wstring& out, std::string_view bytes);

// The image's path without the " (deleted)" that /proc/PID/exe shows after it when the file was
// removed or replaced.
std::string_view withoutDeletedSuffix(std::string_view image);

// The part after the last '/' (a Unix path).
std::string_view unixFileName(std::string_view path);

// The part after the last '\' or '/' (a Windows path, or a Unix one).
std::string_view anyFileName(std::string_view path);

// The executables of the Wine loader: a process whose image is one of these runs a Windows
// program (Debian runs /usr/lib/wine/wine and wine64; other builds run the preloaders).
bool isWineLoader(std::string_view fileName);

// The first argument of a command line as /proc gives it (NUL-separated).
std::string_view firstArgument(std::string_view commandLine);

}  // namespace TALVO::procfs
