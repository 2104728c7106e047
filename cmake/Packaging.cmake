# What `cmake --install` and `cpack` deliver.
#
# Windows: the release archive, everything flat in bin/ as in the build folder: the core library,
# the module, the programs, the bundled catalog and detection database with its key, libgcrypt's
# DLLs, the exported headers and a short text on loading the module (a zip).
#
# Elsewhere: the layout of the system's folders (GNUInstallDirs): the programs in bin, the core
# library and the module in lib with the detection database and its key beside the core library
# (where the module and the host look for them), the catalog in share/p2pdetect, the headers in
# include, the man pages, a CMake package (find_package(p2pdetect CONFIG)) and a pkg-config file;
# as a tar.gz and a Debian package.
if(WIN32)
  install(TARGETS TALVOCore p2pdetect_module p2pdetect_host p2pdb
          RUNTIME DESTINATION bin
          LIBRARY DESTINATION bin)
  install(FILES ${PROJECT_BINARY_DIR}/bin/products.json
                ${PROJECT_BINARY_DIR}/bin/V2AZED_Detection_Database.dat
                ${PROJECT_BINARY_DIR}/bin/V2AZED_Detection_Database.key
          DESTINATION bin)
  # libgcrypt's DLLs travel beside the core library.
  if(TALVO_GCRYPT_DLLS)
    install(FILES ${TALVO_GCRYPT_DLLS} DESTINATION bin)
  endif()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/module/include/p2pdetect
                    ${PROJECT_SOURCE_DIR}/core/include/TALVO
          DESTINATION include)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/loading-the-module.txt ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION .)
else()
  include(CMakePackageConfigHelpers)
  set(P2PDETECT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/p2pdetect)

  # The installed programs find the libraries in lib, the module the core library beside it.
  # The build folder keeps its own run path ($ORIGIN: everything in bin).
  file(RELATIVE_PATH _p2pdetect_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(p2pdetect_host p2pdb PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_p2pdetect_bin_to_lib}")
  set_target_properties(p2pdetect_module PROPERTIES INSTALL_RPATH "$ORIGIN")
  # The imported targets of the package: p2pdetect::TALVOCore, p2pdetect::api (the exported
  # declarations, with the core), p2pdetect::module (the module's file, to load at run time).
  set_target_properties(TALVOCore PROPERTIES EXPORT_NAME TALVOCore)
  set_target_properties(p2pdetect_api PROPERTIES EXPORT_NAME api)
  set_target_properties(p2pdetect_module PROPERTIES EXPORT_NAME module)

  install(TARGETS p2pdetect_host p2pdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS TALVOCore p2pdetect_module p2pdetect_api EXPORT p2pdetectTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The module reads the database from the folder of the core library, and the host hands it the
  # key from the key file beside the database.
  install(FILES ${PROJECT_BINARY_DIR}/bin/V2AZED_Detection_Database.dat
                ${PROJECT_BINARY_DIR}/bin/V2AZED_Detection_Database.key
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_BINARY_DIR}/bin/products.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/p2pdetect)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/module/include/p2pdetect
                    ${PROJECT_SOURCE_DIR}/core/include/TALVO
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/p2pdetect.1 ${PROJECT_SOURCE_DIR}/docs/man/p2pdb.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # loading-the-module.txt describes the Windows archive's layout; the README this one.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The CMake package, relocatable: its paths are relative to the folder it is installed in.
  install(EXPORT p2pdetectTargets NAMESPACE p2pdetect:: DESTINATION ${P2PDETECT_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/p2pdetectConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/p2pdetectConfig.cmake
    INSTALL_DESTINATION ${P2PDETECT_INSTALL_CMAKEDIR}
    PATH_VARS CMAKE_INSTALL_DATADIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/p2pdetectConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/p2pdetectConfig.cmake
                ${PROJECT_BINARY_DIR}/package/p2pdetectConfigVersion.cmake
          DESTINATION ${P2PDETECT_INSTALL_CMAKEDIR})

  # The pkg-config file, relocatable too: its prefix is found from its own folder (${pcfiledir}),
  # so that one file serves `cmake --install --prefix`, the tar.gz wherever it is unpacked and
  # the Debian package.
  set(P2PDETECT_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH P2PDETECT_PKGCONFIG_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
       ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" P2PDETECT_PKGCONFIG_TO_PREFIX "${P2PDETECT_PKGCONFIG_TO_PREFIX}")
  foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
      set(P2PDETECT_PKGCONFIG_${_dir} "${CMAKE_INSTALL_${_dir}}")
    else()
      set(P2PDETECT_PKGCONFIG_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/p2pdetect.pc.in ${PROJECT_BINARY_DIR}/package/p2pdetect.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/p2pdetect.pc DESTINATION ${P2PDETECT_PKGCONFIG_DIR})
endif()

set(CPACK_PACKAGE_NAME p2pdetect)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "p2pdetect")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
  # The Debian package installs into /usr; its dependencies are found by dpkg-shlibdeps from what
  # the programs and libraries link (libgcrypt20, libhivex0, TinyXML, the C++ runtime).
  set(CPACK_PACKAGE_CONTACT "p2pdetect maintainers <maintainers@p2pdetect.invalid>")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The core library that the programs and the module link lies in the package itself.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The detection module (p2pdetect.so) with its core library TALVOCore, the host program\n"
    "p2pdetect, which asks the module which products are installed and running on this\n"
    "machine or on a described one, and the detection database tool p2pdb.")
endif()
set(CPACK_PACKAGE_FILE_NAME "p2pdetect-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
