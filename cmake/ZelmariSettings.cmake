# Build-time settings baked into the library. Each is a fixed number of hex
# digits; anything else stops configuration. Values are never echoed, since
# the staging key is a secret of the build.

function(zelmari_hex_setting name digits default doc)
  set(${name} "${default}" CACHE STRING "${doc} (${digits} hex digits)")
  set(value "${${name}}")
  string(LENGTH "${value}" length)
  if(NOT length EQUAL digits)
    message(FATAL_ERROR
      "${name} expects exactly ${digits} hex digits (0-9, a-f, A-F); "
      "the value given has ${length} characters.")
  endif()
  string(REGEX MATCH "[^0-9A-Fa-f]" bad "${value}")
  if(bad)
    string(FIND "${value}" "${bad}" position)
    math(EXPR position "${position} + 1")
    message(FATAL_ERROR
      "${name} expects exactly ${digits} hex digits (0-9, a-f, A-F); "
      "character ${position} of the value given is not a hex digit.")
  endif()
  # "0a1b..." -> "0x0a, 0x1b, ..." for a C initializer.
  string(REGEX REPLACE "(..)" "0x\\1, " bytes "${value}")
  string(REGEX REPLACE ", $" "" bytes "${bytes}")
  set(${name}_BYTES "${bytes}" PARENT_SCOPE)
endfunction()

zelmari_hex_setting(ZELMARI_VALUE_A 16 "3C5A91E07B2D48F6" "Value A, handed out by func4")
zelmari_hex_setting(ZELMARI_VALUE_B 16 "D1844E2FA90B6C37" "Value B, handed out by func5")
zelmari_hex_setting(ZELMARI_STAGING_KEY 30 "8F1E6B2C4D9A07E35B61C8F24A0D93"
  "Key of the internal staged entry point EncryptBuf")
