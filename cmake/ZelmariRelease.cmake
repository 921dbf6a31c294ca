# What a release build adds to the shipped binaries (the library and the
# tool): hardening, stripped files with their debug information beside them,
# and PE time stamps that are real yet reproducible.

# The build's date: SOURCE_DATE_EPOCH when the builder gives it, otherwise the
# time of the last commit, so that two builds of one commit stamp the same.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from "SOURCE_DATE_EPOCH")
else()
  execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result ERROR_QUIET)
  set(epoch_from "the last commit")
  if(git_result EQUAL 0)
    # A new commit configures again, so the date follows it.
    execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --path-format=absolute --git-path logs/HEAD
      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
    endif()
  else()
    set(epoch "")
  endif()
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(STATUS "Build date: neither SOURCE_DATE_EPOCH nor a git checkout gives one; 0 is used")
  set(epoch 0)
  set(epoch_from "no source")
endif()
# Read back by the reproducibility test, which builds a second time with it.
set(ZELMARI_SOURCE_DATE_EPOCH "${epoch}" CACHE INTERNAL "Build date, seconds since 1970 (from ${epoch_from})")
unset(epoch)

# The version resource's company and copyright lines.
set(ZELMARI_COMPANY_NAME "zelmari developers" CACHE STRING
  "CompanyName in the version resource of the Windows files")
set(ZELMARI_LEGAL_COPYRIGHT "" CACHE STRING
  "LegalCopyright in the version resource (empty: Copyright (C) YEAR COMPANY, the year of the build date)")
if(ZELMARI_LEGAL_COPYRIGHT STREQUAL "")
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${ZELMARI_SOURCE_DATE_EPOCH}")  # string(TIMESTAMP) reads it
  string(TIMESTAMP year "%Y" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
  set(ZELMARI_COPYRIGHT_TEXT "Copyright (C) ${year} ${ZELMARI_COMPANY_NAME}")
else()
  set(ZELMARI_COPYRIGHT_TEXT "${ZELMARI_LEGAL_COPYRIGHT}")
endif()

option(ZELMARI_HARDENING "Harden the library and the tool (stack protector, fortified calls, RELRO, CET, ...)" ON)

# Stripped binaries with their debug information in FILE.debug beside them
# (a .gnu_debuglink names it): on for the release build type, which is the
# one that ships.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_OBJCOPY)
  set(split_default ON)
else()
  set(split_default OFF)
endif()
option(ZELMARI_SPLIT_DEBUG "Compile with -g, then strip the library and the tool into FILE and FILE.debug" ${split_default})
if(ZELMARI_SPLIT_DEBUG)
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "ZELMARI_SPLIT_DEBUG needs objcopy (Debian: binutils)")
  endif()
  # gcc makes the same code with and without -g.
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-g>)
endif()

if(MINGW)
  # The PE time stamps (file header, export directory) are the build date:
  # ld and objcopy take it from SOURCE_DATE_EPOCH.
  add_link_options(-Wl,--insert-timestamp)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${ZELMARI_SOURCE_DATE_EPOCH}")
  endforeach()
endif()

#   zelmari_harden(TARGET)   for the shipped library and tool
function(zelmari_harden target)
  if(NOT ZELMARI_HARDENING)
    return()
  endif()
  if(WIN32)
    # Relocatable (ASLR) and DEP for both; high-entropy ASLR on x64. On x86
    # the image says it installs no SEH handler (nothing in it writes the
    # handler chain at fs:0; mingw's x86 code unwinds with DWARF tables).
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    else()
      target_link_options(${target} PRIVATE -Wl,--no-seh)
    endif()
    return()
  endif()
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
  # Fortified libc calls need the optimiser, and sanitizers check those calls
  # themselves.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-fcf-protection>)
  endif()
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endfunction()

#   zelmari_split_debug(TARGET)   for the shipped library and tool
# After each link, FILE.debug gets the debug information and FILE is
# stripped. The debug files install with the component "debug", which a plain
# install leaves out (cmake --install ... --component debug): beside the
# binary on Windows, under lib/debug/.build-id/ on Linux, where gdb and
# Debian's debug packages look for them.
function(zelmari_split_debug target)
  if(NOT ZELMARI_SPLIT_DEBUG)
    return()
  endif()
  set(binary "$<TARGET_FILE:${target}>")
  set(objcopy "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${ZELMARI_SOURCE_DATE_EPOCH}" "${CMAKE_OBJCOPY}")
  get_target_property(type ${target} TYPE)
  if(WIN32)
    set(keep_debug --only-keep-debug)
    set(strip --strip-all)
  else()
    set(keep_debug --only-keep-debug --compress-debug-sections=zlib)
    if(type STREQUAL "SHARED_LIBRARY")
      set(strip --strip-unneeded)
    else()
      set(strip --strip-all)
    endif()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} ${keep_debug} "${binary}" "${binary}.debug"
    COMMAND ${objcopy} ${strip} "--add-gnu-debuglink=${binary}.debug" "${binary}"
    COMMENT "Splitting the debug information of ${target} into a file of its own"
    VERBATIM)
  if(WIN32)
    install(FILES "${binary}.debug" DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT debug EXCLUDE_FROM_ALL)
  else()
    install(CODE "
      set(binary \"${binary}\")
      set(readelf \"${CMAKE_READELF}\")
      set(destination \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/debug/.build-id\")
      include(\"${PROJECT_SOURCE_DIR}/cmake/InstallBuildIdDebug.cmake\")"
      COMPONENT debug EXCLUDE_FROM_ALL)
  endif()
endfunction()
