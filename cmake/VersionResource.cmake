# A VERSIONINFO resource for a Windows binary, from the project's version.
#   zelmari_version_resource(TARGET FILE_NAME FILETYPE DESCRIPTION)
# FILETYPE is VFT_DLL or VFT_APP. The resource is compiled by windres in an
# object library of its own, so that the target's compiler flags never
# reach the resource compiler.
function(zelmari_version_resource target file_name filetype description)
  set(ZELMARI_RC_FILE_NAME "${file_name}")
  set(ZELMARI_RC_FILETYPE "${filetype}")
  set(ZELMARI_RC_DESCRIPTION "${description}")
  get_filename_component(ZELMARI_RC_INTERNAL_NAME "${file_name}" NAME_WE)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  add_library(${target}-version OBJECT "${rc}")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}-version>)
endfunction()
