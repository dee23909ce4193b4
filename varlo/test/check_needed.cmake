# Checks that an ELF executable needs no shared library beyond the C runtime
# (libc and the dynamic loader): the C++ runtime must be linked in statically.
#   cmake -DREADELF=<readelf> -DFILE=<executable> -P check_needed.cmake
execute_process(COMMAND ${READELF} -d ${FILE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${FILE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]+)\\]" entries "${dynamic}")
set(unexpected "")
set(c_runtime_seen FALSE)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${entry}")
  message(STATUS "needs ${library}")
  if(library MATCHES "^libc\\.so\\.[0-9]+$")
    set(c_runtime_seen TRUE)
  elseif(NOT library MATCHES "^ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+$")
    list(APPEND unexpected ${library})
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "${FILE} needs more than the C runtime: ${unexpected}")
endif()
# Without it no NEEDED line was read at all, and the check above proved nothing.
if(NOT c_runtime_seen)
  message(FATAL_ERROR "no NEEDED line of ${FILE} names the C runtime (libc.so.N); "
                      "readelf said:\n${dynamic}")
endif()
