# Finds the build machine's nlohmann/json headers for a cross build and reads
# their version. Sets _nlohmann_json_include and _nlohmann_json_version.
if(NOT _nlohmann_json_include)
  # The prefix of the running cmake (/usr for a distribution's cmake) is where
  # the distribution put the headers too.
  get_filename_component(_nlohmann_json_prefix "${CMAKE_COMMAND}" DIRECTORY)
  get_filename_component(_nlohmann_json_prefix "${_nlohmann_json_prefix}" DIRECTORY)
  find_path(_nlohmann_json_include nlohmann/json.hpp
    PATHS ${_nlohmann_json_prefix}/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  unset(_nlohmann_json_prefix)
endif()
set(_nlohmann_json_version "")
if(_nlohmann_json_include)
  # 3.11 keeps the version in abi_macros.hpp, earlier releases in json.hpp.
  foreach(_header detail/abi_macros.hpp json.hpp)
    if(EXISTS ${_nlohmann_json_include}/nlohmann/${_header})
      file(STRINGS ${_nlohmann_json_include}/nlohmann/${_header} _lines
        REGEX "#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+")
      if(_lines)
        foreach(_part MAJOR MINOR PATCH)
          string(REGEX MATCH "VERSION_${_part} +([0-9]+)" _match "${_lines}")
          list(APPEND _nlohmann_json_version ${CMAKE_MATCH_1})
        endforeach()
        list(JOIN _nlohmann_json_version "." _nlohmann_json_version)
        break()
      endif()
    endif()
  endforeach()
  unset(_header)
  unset(_lines)
  unset(_part)
  unset(_match)
endif()
