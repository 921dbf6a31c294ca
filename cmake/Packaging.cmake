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

# The header's version macros follow the project's version.
file(STRINGS "${PROJECT_SOURCE_DIR}/include/zelmari.h" header_version REGEX "^#define ZELMARI_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*MAJOR ([0-9]+);[^;]*MINOR ([0-9]+);[^;]*PATCH ([0-9]+)" "\\1.\\2.\\3" header_version "${header_version}")
if(NOT header_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/zelmari.h says version ${header_version}, the project ${PROJECT_VERSION}")
endif()

# An installed .pc names its prefix as an absolute path, written at install
# time (cmake --install --prefix may change it), so that the libdir a host
# bakes into its rpath stays valid without lib/pkgconfig. The relocatable
# archives instead find the prefix from where the file lies, since they may be
# unpacked anywhere.
option(ZELMARI_RELOCATABLE "Install a tree that may move: a .pc that finds its prefix from where it lies, and README, LICENSE and SHA256SUMS at the top, as the archives ship" OFF)
if(ZELMARI_RELOCATABLE)
  file(RELATIVE_PATH ZELMARI_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" ZELMARI_PC_PREFIX "${ZELMARI_PC_PREFIX}")
  set(ZELMARI_PC_PREFIX "\${pcfiledir}/${ZELMARI_PC_PREFIX}")
  configure_file(cmake/zelmari.pc.in "${PROJECT_BINARY_DIR}/zelmari.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/zelmari.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(ZELMARI_PC_PREFIX "@ZELMARI_INSTALL_PREFIX@")
  configure_file(cmake/zelmari.pc.in "${PROJECT_BINARY_DIR}/zelmari.pc.in" @ONLY)
  install(CODE "
    set(ZELMARI_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/zelmari.pc.in\" \"${PROJECT_BINARY_DIR}/pc-install/zelmari.pc\" @ONLY)
    file(INSTALL \"${PROJECT_BINARY_DIR}/pc-install/zelmari.pc\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")")
endif()
if(ZELMARI_RELOCATABLE OR WIN32)
  if(WIN32)
    configure_file(LICENSE "${PROJECT_BINARY_DIR}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
    install(FILES "${PROJECT_BINARY_DIR}/LICENSE.txt" DESTINATION .)
  else()
    install(FILES README.md LICENSE DESTINATION .)
  endif()
endif()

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
endif()
if(WIN32 OR ZELMARI_RELOCATABLE)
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
  # The Debian packages come from debian/, built by debhelper.
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "zelmari-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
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

