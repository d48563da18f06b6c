# Installation and packaging: `cmake --install` and `cpack -G DEB` put the same files
# in place:
#   lib/libzebnet.so.1.0.0, libzebnet.so.1, libzebnet.so  the shared library
#   lib/libzebnet.a                                         the static archive
#   include/zebnet.h                                        the public header
#   lib/pkgconfig/zebnet.pc                                 for pkg-config
#   lib/cmake/zebnet/                                       find_package(zebnet) -> zebnet::zebnet
#   bin/zebget, share/man/man1/zebget.1                     the command-line tool
#   share/bash-completion/completions/zebget                its bash completion
#   share/zsh/site-functions/_zebget                        its zsh completion
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEBNET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zebnet)
set(ZEBNET_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- the libraries and the header -----------------------------------------
install(TARGETS zebnet EXPORT zebnetTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS zebnet_static
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/zebnet.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# ---- CMake package ----------------------------------------------------------
# Only the shared library is exported: it hides libcurl behind its 22 functions,
# so a consumer needs nothing else. Static linking goes through pkg-config --static.
install(EXPORT zebnetTargets NAMESPACE zebnet:: DESTINATION ${ZEBNET_CMAKE_DIR} COMPONENT dev)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/zebnetConfig.cmake CONTENT [[
# zebnet: segmented HTTP/HTTPS download library with a flat C interface.
# Provides the imported target zebnet::zebnet (libzebnet.so and zebnet.h).
include("${CMAKE_CURRENT_LIST_DIR}/zebnetTargets.cmake")
set(zebnet_FOUND TRUE)
]] @ONLY)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zebnetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zebnetConfig.cmake ${PROJECT_BINARY_DIR}/zebnetConfigVersion.cmake
  DESTINATION ${ZEBNET_CMAKE_DIR} COMPONENT dev)

# ---- pkg-config -------------------------------------------------------------
# The prefix is found relative to the .pc file, so `cmake --install --prefix DIR`
# and the Debian package (prefix /usr) both get correct paths. A static link
# (pkg-config --static) takes libcurl as a shared library, whatever libcurl's own
# static dependencies would be; libcrypto (the SHA-2 digests) and libssl (the
# TLS contexts libcurl makes are watched for close_notify) likewise.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZEBNET_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ZEBNET_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH ZEBNET_PC_UP "/${ZEBNET_PKGCONFIG_DIR}" "/")
  string(REGEX REPLACE "/$" "" ZEBNET_PC_UP "${ZEBNET_PC_UP}")
  set(ZEBNET_PC_PREFIX "\${pcfiledir}/${ZEBNET_PC_UP}")
  set(ZEBNET_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZEBNET_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(ZEBNET_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/zebnet.pc CONTENT [[
prefix=@ZEBNET_PC_PREFIX@
libdir=@ZEBNET_PC_LIBDIR@
includedir=@ZEBNET_PC_INCLUDEDIR@

Name: zebnet
Description: Segmented HTTP/HTTPS download library with a flat C interface
Version: @PROJECT_VERSION@
Libs: -L${libdir} -lzebnet
Libs.private: -lcurl -lssl -lcrypto -lstdc++ -lpthread -lm
Cflags: -I${includedir}
]] @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zebnet.pc DESTINATION ${ZEBNET_PKGCONFIG_DIR} COMPONENT dev)

# ---- the command-line tool --------------------------------------------------
if(TARGET zebget)
  install(TARGETS zebget RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zebget/zebget.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zebget/completion/zebget.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zebget
    COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/zebget/completion/_zebget
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions COMPONENT tools)
endif()

# ---- Debian package (cpack -G DEB) -------------------------------------------
set(CPACK_PACKAGE_NAME zebnet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "zebnet")
set(CPACK_PACKAGE_CONTACT "zebnet maintainers <zebnet@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "segmented HTTP/HTTPS download library (libzebnet) and the zebget downloader")
set(CPACK_PACKAGE_DESCRIPTION
  "zebnet downloads one file over up to ten parallel connections with mirror failover, \
resume and MD5 verification, behind a flat C interface. This package holds the \
shared and static library, the header, pkg-config and CMake files, and zebget.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zebget links the library of this very package; shlibdeps must look for it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")
include(CPack)
