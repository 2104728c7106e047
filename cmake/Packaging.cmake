# The release archive: the core library, the module, the programs, the bundled catalog and
# detection database with its key, the exported headers and a short text on loading the module.
# `cpack` in the build folder writes it (a zip for Windows, a tar.gz elsewhere).
# Installed programs find the libraries beside them, as in the build folder.
if(NOT WIN32)
  set_target_properties(TALVOCore p2pdetect_module p2pdetect_host p2pdb PROPERTIES
    INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS TALVOCore p2pdetect_module p2pdetect_host p2pdb
        RUNTIME DESTINATION bin
        LIBRARY DESTINATION bin)
install(FILES ${PROJECT_BINARY_DIR}/bin/products.json
              ${PROJECT_BINARY_DIR}/bin/V2AZED_Detection_Database.dat
              ${PROJECT_BINARY_DIR}/bin/V2AZED_Detection_Database.key
        DESTINATION bin)
# Windows: libgcrypt's DLLs travel beside the core library.
if(TALVO_GCRYPT_DLLS)
  install(FILES ${TALVO_GCRYPT_DLLS} DESTINATION bin)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/module/include/p2pdetect
                  ${PROJECT_SOURCE_DIR}/core/include/TALVO
        DESTINATION include)
install(FILES ${PROJECT_SOURCE_DIR}/docs/loading-the-module.txt ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION .)

set(CPACK_PACKAGE_NAME p2pdetect)
set(CPACK_PACKAGE_VENDOR "p2pdetect")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME})
endif()
set(CPACK_PACKAGE_FILE_NAME "p2pdetect-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
