# A VERSIONINFO resource for a Windows binary, from the project's version.
#   zelmari_version_resource(TARGET FILE_NAME FILETYPE DESCRIPTION)
# FILETYPE is VFT_DLL or VFT_APP. The resource is compiled by windres in an
# object library of its own, so that the target's compiler flags never
# reach the resource compiler.
# The description gets the machine, so that Explorer tells the x86 file from
# the x64 one; company and copyright come from ZELMARI_COMPANY_NAME and
# ZELMARI_LEGAL_COPYRIGHT.
function(zelmari_version_resource target file_name filetype description)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine "x64, 64-bit")
  else()
    set(machine "x86, 32-bit")
  endif()
  # A quote in a resource string is written twice.
  foreach(text description ZELMARI_COMPANY_NAME ZELMARI_COPYRIGHT_TEXT)
    string(REPLACE "\"" "\"\"" rc_${text} "${${text}}")
  endforeach()
  set(ZELMARI_RC_FILE_NAME "${file_name}")
  set(ZELMARI_RC_FILETYPE "${filetype}")
  set(ZELMARI_RC_DESCRIPTION "${rc_description} (${machine})")
  set(ZELMARI_RC_COMPANY "${rc_ZELMARI_COMPANY_NAME}")
  set(ZELMARI_RC_COPYRIGHT "${rc_ZELMARI_COPYRIGHT_TEXT}")
  get_filename_component(ZELMARI_RC_INTERNAL_NAME "${file_name}" NAME_WE)
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  add_library(${target}-version OBJECT "${rc}")
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}-version>)
endfunction()
