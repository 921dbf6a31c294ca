# cmake --install: the header, the library, the tool, a CMake package
# (find_package(zelmari) gives zelmari::zelmari) and zelmari.pc.
include(CMakePackageConfigHelpers)

set(ZELMARI_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zelmari")

install(TARGETS zelmari EXPORT zelmariTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/zelmari.h" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
if(TARGET zelmari_msvc_implib)
  install(FILES "${ZELMARI_MSVC_IMPLIB}" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endif()
if(TARGET zelmari-cli)
  install(TARGETS zelmari-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

install(EXPORT zelmariTargets NAMESPACE zelmari:: DESTINATION "${ZELMARI_CMAKE_DIR}")
configure_package_config_file(cmake/zelmariConfig.cmake.in
  "${PROJECT_BINARY_DIR}/zelmariConfig.cmake" INSTALL_DESTINATION "${ZELMARI_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zelmariConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/zelmariConfig.cmake" "${PROJECT_BINARY_DIR}/zelmariConfigVersion.cmake"
  DESTINATION "${ZELMARI_CMAKE_DIR}")

# The .pc file finds its prefix from where it lies, so the tree can move.
file(RELATIVE_PATH ZELMARI_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZELMARI_PC_TO_PREFIX "${ZELMARI_PC_TO_PREFIX}")
configure_file(cmake/zelmari.pc.in "${PROJECT_BINARY_DIR}/zelmari.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/zelmari.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# Windows packages also hold the definition file, a README for Windows users
# and SHA256SUMS of what was installed.
if(WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/src/zelmari.def" DESTINATION "${CMAKE_INSTALL_LIBDIR}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZELMARI_WINDOWS_KIND 64-bit)
    set(ZELMARI_WINDOWS_MACHINE x64)
    set(ZELMARI_WINDOWS_SYSTEM win64)
  else()
    set(ZELMARI_WINDOWS_KIND 32-bit)
    set(ZELMARI_WINDOWS_MACHINE x86)
    set(ZELMARI_WINDOWS_SYSTEM win32)
  endif()
  configure_file(cmake/README-windows.txt.in "${PROJECT_BINARY_DIR}/README.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION .)
  # Last of the install rules: the files installed so far, and only those.
  install(CODE [[
    set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(names "")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      file(RELATIVE_PATH name "${root}" "$ENV{DESTDIR}${file}")
      if(IS_ABSOLUTE "${file}" AND EXISTS "$ENV{DESTDIR}${file}")
        list(APPEND names "${name}")
      endif()
    endforeach()
    list(REMOVE_ITEM names SHA256SUMS)
    list(REMOVE_DUPLICATES names)
    list(SORT names)
    set(sums "")
    foreach(name IN LISTS names)
      file(SHA256 "${root}/${name}" sum)
      string(APPEND sums "${sum}  ${name}\n")
    endforeach()
    message(STATUS "Writing: ${root}/SHA256SUMS")
    file(WRITE "${root}/SHA256SUMS" "${sums}")
  ]])
endif()

# Packages (cpack in a build tree, or scripts/package for all of them): a ZIP
# for each Windows architecture, a .deb and a .tar.gz for Linux.
set(CPACK_PACKAGE_NAME zelmari)
set(CPACK_PACKAGE_VENDOR zelmari)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Block cipher, digest and fixed values for legacy hosts")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "zelmari-${PROJECT_VERSION}-${ZELMARI_WINDOWS_SYSTEM}")
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME "zelmari-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "zelmari developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # Follows the summary line in the package's description.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "libzelmari.so.1, its header, CMake package and pkg-config
 file, and the zelmari command-line tool.")
  # The run-time dependencies as dpkg-shlibdeps finds them in the binaries.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(ZELMARI_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")  # include(CPack) leaves the source package's here
include(CPack)

# The debug packages: the component "debug" alone, which the packages above
# leave out (cpack --config CPackDebugConfig.cmake). Windows: a ZIP with
# bin\zelmari.dll.debug and bin\zelmari.exe.debug. Linux: zelmari-dbgsym,
# a .deb of /usr/lib/debug/.build-id/, as Debian's own debug packages are, and
# a .tar.gz of the same tree for the .tar.gz.
if(ZELMARI_SPLIT_DEBUG)
  set(debug_config "include(\"\${CMAKE_CURRENT_LIST_DIR}/CPackConfig.cmake\")
set(CPACK_INSTALL_CMAKE_PROJECTS \"${PROJECT_BINARY_DIR};${PROJECT_NAME};debug;/\")
set(CPACK_PACKAGE_FILE_NAME \"${ZELMARI_PACKAGE_FILE_NAME}-debug\")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"debug symbols for zelmari\")
set(CPACK_DEBIAN_PACKAGE_NAME zelmari-dbgsym)
set(CPACK_DEBIAN_PACKAGE_DEPENDS \"zelmari (= ${PROJECT_VERSION})\")
set(CPACK_DEBIAN_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION \"The debug information of libzelmari.so.1 and the zelmari tool,
 found by gdb through the build IDs of the files in the package zelmari.\")
")
  file(WRITE "${PROJECT_BINARY_DIR}/CPackDebugConfig.cmake" "${debug_config}")
endif()

