# Cross-build stand-in for the package config of nlohmann_json, the
# header-only JSON library, picked by the toolchain files through
# nlohmann_json_DIR.
#
# The distribution's own config would put the build machine's whole include
# folder on the Windows compiler's search path, where its C library headers
# would shadow mingw's. So the one nlohmann folder is linked into a folder of
# its own in the build tree, and that is the only include path the target
# carries.
include(${CMAKE_CURRENT_LIST_DIR}/locate.cmake)
if(NOT _nlohmann_json_include)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "nlohmann/json.hpp is missing: install nlohmann-json3-dev (scripts/setup does)")
  return()
endif()

if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_nlohmann_json_only ${CMAKE_BINARY_DIR}/cross-headers/nlohmann_json)
  file(MAKE_DIRECTORY ${_nlohmann_json_only})
  if(NOT EXISTS ${_nlohmann_json_only}/nlohmann/json.hpp)
    file(CREATE_LINK ${_nlohmann_json_include}/nlohmann ${_nlohmann_json_only}/nlohmann
      COPY_ON_ERROR SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_nlohmann_json_only})
  unset(_nlohmann_json_only)
endif()
set(nlohmann_json_VERSION "${_nlohmann_json_version}")
