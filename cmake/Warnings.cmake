# Warnings are errors in the project's own code; third-party headers come in as system headers.
add_library(p2pdetect_warnings INTERFACE)
target_compile_options(p2pdetect_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror)
