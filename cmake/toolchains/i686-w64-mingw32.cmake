# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686), run under Wine.
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake
#
# The posix flavour of the compilers: its libstdc++ has std::thread and std::mutex (on
# winpthreads). The header-only dependencies (nlohmann-json, CLI11) are Debian's, but their
# package files point at /usr/include, which would put the build machine's C library headers on
# the include path; they are therefore taken in through a prefix of their own inside the build
# folder that holds only their headers. Packages, libraries and headers are looked up below the
# mingw-w64 root and that prefix only, never below "/".
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(P2PDETECT_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${P2PDETECT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${P2PDETECT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${P2PDETECT_MINGW_TRIPLET}-windres)
set(P2PDETECT_MINGW_ROOT /usr/${P2PDETECT_MINGW_TRIPLET})

# The header-only dependencies' prefix: include/ with their header folders, and package files
# whose include directory is that include/. Made once per build folder (not again for the
# compiler checks, which run in folders of their own).
get_property(_p2pdetect_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
set(P2PDETECT_CROSS_DEPENDENCIES ${CMAKE_BINARY_DIR}/cross-dependencies)
if(NOT _p2pdetect_in_try_compile)
  foreach(_p2pdetect_headers nlohmann CLI)
    if(NOT EXISTS ${P2PDETECT_CROSS_DEPENDENCIES}/include/${_p2pdetect_headers})
      if(NOT EXISTS /usr/include/${_p2pdetect_headers})
        message(FATAL_ERROR "/usr/include/${_p2pdetect_headers} is missing (scripts/setup.sh)")
      endif()
      file(MAKE_DIRECTORY ${P2PDETECT_CROSS_DEPENDENCIES}/include)
      file(CREATE_LINK /usr/include/${_p2pdetect_headers}
           ${P2PDETECT_CROSS_DEPENDENCIES}/include/${_p2pdetect_headers} SYMBOLIC)
    endif()
  endforeach()
  # The package files are copied, not linked: they find their prefix from their own place.
  foreach(_p2pdetect_package nlohmann_json CLI11)
    file(COPY /usr/share/cmake/${_p2pdetect_package}
         DESTINATION ${P2PDETECT_CROSS_DEPENDENCIES}/share/cmake)
  endforeach()
endif()

set(CMAKE_FIND_ROOT_PATH ${P2PDETECT_MINGW_ROOT} ${P2PDETECT_CROSS_DEPENDENCIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's package files only.
set(ENV{PKG_CONFIG_LIBDIR} ${P2PDETECT_MINGW_ROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs and the build's own tools (p2pdb encrypting the bundled database) run under Wine,
# in a throwaway 64-bit prefix inside the build folder (scripts/wine-run.sh makes it on first use).
get_filename_component(_p2pdetect_scripts ${CMAKE_CURRENT_LIST_DIR}/../../scripts ABSOLUTE)
set(P2PDETECT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_p2pdetect_scripts}/wine-run.sh ${P2PDETECT_WINE_PREFIX})
set(P2PDETECT_WINE_PREFIX_SCRIPT ${_p2pdetect_scripts}/wine-prefix.sh)
