# The device library's interface as the Windows builds need it, read from the
# one place that states it, korrin/include/siusbxp.h: each function's
# declaration, with the "// Ordinal N:" comment that opens its description.
#
#   SIUSBXP_FUNCTIONS  <name>:<ordinal>:<argument bytes on i686>, one for each
#                      function (what write_ordinal_def and
#                      add_ordinal_import_library take)
#   SIUSBXP_ORDINALS   the ordinals alone, in the header's order
#
# The byte counts make the stdcall decoration (name@bytes) of the 32-bit
# build: every argument, pointer or integer (an 8-bit one too), takes four
# bytes on the stack there.

set(_siusbxp_header ${PROJECT_SOURCE_DIR}/korrin/include/siusbxp.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_siusbxp_header})
file(READ ${_siusbxp_header} _siusbxp_text)
# Semicolons would split CMake's lists; the parts read here need none.
string(REPLACE ";" "," _siusbxp_text "${_siusbxp_text}")
string(REGEX MATCHALL
  "// Ordinal [0-9]+:[^\n]*\n(//[^\n]*\n)*int32_t SXP_CALL [a-z_]+\\([^)]*\\)"
  _siusbxp_declarations "${_siusbxp_text}")

set(SIUSBXP_FUNCTIONS "")
set(SIUSBXP_ORDINALS "")
foreach(_declaration IN LISTS _siusbxp_declarations)
  string(REGEX MATCH "// Ordinal ([0-9]+):" _ "${_declaration}")
  set(_ordinal ${CMAKE_MATCH_1})
  string(REGEX MATCH "SXP_CALL ([a-z_]+)\\(([^)]*)\\)" _ "${_declaration}")
  set(_name ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "," _commas "${CMAKE_MATCH_2}")
  list(LENGTH _commas _count)
  math(EXPR _bytes "4 * (${_count} + 1)")
  list(APPEND SIUSBXP_FUNCTIONS ${_name}:${_ordinal}:${_bytes})
  list(APPEND SIUSBXP_ORDINALS ${_ordinal})
endforeach()

list(LENGTH SIUSBXP_FUNCTIONS _count)
if(NOT _count EQUAL 10)
  message(FATAL_ERROR "${_siusbxp_header} must declare the ten functions, each after its "
                      "\"// Ordinal N:\" comment; found ${_count}: ${SIUSBXP_FUNCTIONS}")
endif()
unset(_siusbxp_header)
unset(_siusbxp_text)
unset(_siusbxp_declarations)
