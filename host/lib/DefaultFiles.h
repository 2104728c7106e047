// Where the defaults of --products and --module are: beside the program, else, where the build
// is installed, in the installed layout's folders relative to the program's own.
#pragma once

#include <filesystem>
#include <string>

namespace p2phost {

// The module's file name on this platform ("p2pdetect.so", "p2pdetect.dll"), the default of
// --module beside the program.
extern const char* const kModuleFileName;

// The directory of the running program.
std::filesystem::path programDirectory();

// The default catalog (products.json) and module: the file beside the program, else the one in
// the installed layout's folder when that one exists; the one beside the program when neither
// does, so that a message names the first place looked in.
std::filesystem::path defaultCatalogFile();
std::filesystem::path defaultModuleFile();

// ", else in FOLDER" for the help of --products and --module where the installed layout keeps
// the file elsewhere; empty where it keeps it beside the program.
std::string installedCatalogPlace();
std::string installedModulePlace();

}  // namespace p2phost
