# The parts beyond the library (tests, tool, benchmark) each need a package.
# A part's setting is AUTO by default: the part is built when its package is
# found, and otherwise skipped with a status line naming the package. ON asks
# for the part, so a missing package stops configuration; OFF skips it.

function(zelmari_optional_setting var default doc)
  set(${var} "${default}" CACHE STRING "${doc}: AUTO (when found), ON (required) or OFF")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# Sets ZELMARI_OPTIONAL_ENABLED in the caller's scope.
#   zelmari_optional(VAR "what" "package" FOUND)
function(zelmari_optional var what package found)
  set(value "${${var}}")
  string(TOUPPER "${value}" upper)
  if(NOT upper MATCHES "^(AUTO|ON|OFF|TRUE|FALSE|YES|NO|Y|N|1|0)$")
    message(FATAL_ERROR "${var} expects AUTO, ON or OFF, not \"${value}\".")
  endif()
  if(upper STREQUAL "AUTO")
    if(found)
      set(enabled ON)
    else()
      message(STATUS "${what}: skipped, it needs ${package} (${var}=ON makes this an error)")
      set(enabled OFF)
    endif()
  elseif(value)
    if(NOT found)
      message(FATAL_ERROR "${var} is ${value}, but ${what} needs ${package}, which was not found.")
    endif()
    set(enabled ON)
  else()
    message(STATUS "${what}: off (${var}=${value})")
    set(enabled OFF)
  endif()
  set(ZELMARI_OPTIONAL_ENABLED ${enabled} PARENT_SCOPE)
endfunction()
