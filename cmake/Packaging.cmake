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
