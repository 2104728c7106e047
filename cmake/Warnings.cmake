# The warnings of the project's own code; third-party headers come in as system headers. They are
# errors with P2PDETECT_WARNINGS_AS_ERRORS, which the project's scripts (and so CI) turn on; a
# consumer's build, on a compiler we have not seen, only shows them.
add_library(p2pdetect_warnings INTERFACE)
add_library(p2pdetect::warnings ALIAS p2pdetect_warnings)
target_compile_options(p2pdetect_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(P2PDETECT_WARNINGS_AS_ERRORS)
  target_compile_options(p2pdetect_warnings INTERFACE -Werror)
endif()
# GCC's maybe-uninitialized analysis gives false positives on std::optional under the sanitizers'
# instrumentation when optimising; the sanitizers check the real thing at run time.
if(P2PDETECT_SANITIZE OR P2PDETECT_SANITIZE_THREAD)
  target_compile_options(p2pdetect_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
