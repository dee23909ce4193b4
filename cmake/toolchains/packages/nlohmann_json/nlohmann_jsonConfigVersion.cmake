# Version check of the cross-build stand-in for nlohmann_json's package
# (see nlohmann_jsonConfig.cmake): same major version, at least the minor one.
include(${CMAKE_CURRENT_LIST_DIR}/locate.cmake)
set(PACKAGE_VERSION "${_nlohmann_json_version}")
set(PACKAGE_VERSION_COMPATIBLE FALSE)
if(PACKAGE_VERSION)
  string(REGEX MATCH "^[0-9]+" _major "${PACKAGE_VERSION}")
  if(NOT PACKAGE_FIND_VERSION OR
     (PACKAGE_FIND_VERSION_MAJOR EQUAL _major AND PACKAGE_VERSION VERSION_GREATER_EQUAL PACKAGE_FIND_VERSION))
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
  endif()
  if(PACKAGE_VERSION VERSION_EQUAL PACKAGE_FIND_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
  unset(_major)
else()
  set(PACKAGE_VERSION "unknown")
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
