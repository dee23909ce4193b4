# Import libraries for the Windows builds, made with the toolchain's dlltool
# (CMAKE_DLLTOOL, set by the files in cmake/toolchains) from .def files.

if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "WindowsImports needs CMAKE_DLLTOOL: configure with a toolchain file from cmake/toolchains")
endif()

# The ten SiUSBXp functions (SIUSBXP_FUNCTIONS, SIUSBXP_ORDINALS), read from
# the header that declares them.
include(SiUSBXpInterface)

# _windows_def_lines(<out-var> FUNCTIONS <name>:<ordinal>:<bytes>... [NAMED <name>...])
# Makes the EXPORTS lines of a .def file: each function by ordinal only
# (NONAME), then each NAMED symbol by name (and an ordinal of its own). On
# i686 the functions carry their stdcall decoration, which is how both ld and
# dlltool match them to the symbols (_name@bytes) that the compiler emits;
# 64-bit Windows has a single calling convention and no decoration.
function(_windows_def_lines out)
  cmake_parse_arguments(ARG "" "" "FUNCTIONS;NAMED" ${ARGN})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(decorate ON)
  else()
    set(decorate OFF)
  endif()
  set(lines "")
  set(highest 0)
  foreach(entry IN LISTS ARG_FUNCTIONS)
    string(REPLACE ":" ";" fields "${entry}")
    list(LENGTH fields count)
    if(NOT count EQUAL 3)
      message(FATAL_ERROR "Export '${entry}' is not of the form <name>:<ordinal>:<argument bytes>")
    endif()
    list(GET fields 0 name)
    list(GET fields 1 ordinal)
    list(GET fields 2 bytes)
    if(NOT ordinal MATCHES "^[1-9][0-9]*$" OR NOT bytes MATCHES "^[0-9]+$")
      message(FATAL_ERROR "Export '${entry}' needs a positive ordinal and a byte count")
    endif()
    if(ordinal GREATER highest)
      set(highest ${ordinal})
    endif()
    if(decorate)
      string(APPEND lines "  ${name}@${bytes} @${ordinal} NONAME\n")
    else()
      string(APPEND lines "  ${name} @${ordinal} NONAME\n")
    endif()
  endforeach()
  # Named symbols get ordinals above the functions' own; ld would otherwise
  # give them the first free ones, the gaps of the library's real table.
  foreach(name IN LISTS ARG_NAMED)
    math(EXPR highest "${highest} + 1")
    string(APPEND lines "  ${name} @${highest}\n")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# write_ordinal_def(<file.def> DLL <name.dll> FUNCTIONS <name>:<ordinal>:<bytes>...
#                   [NAMED <name>...])
# Writes the .def file with which a DLL is linked so that it exports the
# functions by ordinal only, and the NAMED symbols (plain C names) by name.
# Give the file as a source of the DLL target; ld then exports nothing else.
# (Without a .def or a dllexport, ld exports every global symbol, the static
# runtime's too, such as _Unwind_Resume, which then clashes in every program
# that links the DLL's import library.) NAMED symbols should be cdecl: ld
# keeps the decoration of a named stdcall export (name@bytes).
function(write_ordinal_def file)
  cmake_parse_arguments(ARG "" "DLL" "FUNCTIONS;NAMED" ${ARGN})
  _windows_def_lines(lines FUNCTIONS ${ARG_FUNCTIONS} NAMED ${ARG_NAMED})
  # file(CONFIGURE) leaves an unchanged file alone, so nothing relinks.
  file(CONFIGURE OUTPUT ${file} CONTENT "LIBRARY ${ARG_DLL}\nEXPORTS\n${lines}" @ONLY)
endfunction()

# add_ordinal_import_library(<target> DLL <name.dll> FUNCTIONS <name>:<ordinal>:<bytes>...)
# Makes <target>, an import library through which a program binds the
# functions of <name.dll> at load time by ordinal only: its import table
# names the DLL and the ordinals, never a function name.
function(add_ordinal_import_library target)
  cmake_parse_arguments(ARG "" "DLL" "FUNCTIONS" ${ARGN})
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  write_ordinal_def(${def} DLL ${ARG_DLL} FUNCTIONS ${ARG_FUNCTIONS})
  # dlltool names the library's symbols after the output path it is given:
  # a bare file name keeps the build folder's path out of the binaries.
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname ${ARG_DLL} --output-lib lib${target}.a
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${def}
    COMMENT "Making the ordinal import library for ${ARG_DLL}"
    VERBATIM)
  _windows_import_target(${target} ${lib})
endfunction()

# add_delay_import_library(<target> DEF <file.def>)
# Makes <target>, an import library whose functions are delay-loaded: the
# DLL that the .def names is loaded, through the delay-load helper of the
# mingw runtime, when one of them is first called. Used for Node-API, whose
# imports name node.exe (node-api-headers' def/node_api.def) and are bound to
# the actual host by the module's own delay-load notify hook.
function(add_delay_import_library target)
  cmake_parse_arguments(ARG "" "DEF" "" ${ARGN})
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${target}.a)
  # As above: a bare output name, so no path reaches the symbols' names.
  add_custom_command(OUTPUT ${lib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${ARG_DEF} --output-delaylib lib${target}.a
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS ${ARG_DEF}
    COMMENT "Making the delay-load import library from ${ARG_DEF}"
    VERBATIM)
  _windows_import_target(${target} ${lib})
  # dlltool puts the delay-load address slots among the import sections
  # (.idata$5), which lld merges into the read-only .rdata; the delay-load
  # helper writes each slot when it binds the function, so those sections go
  # into .data instead. (lld notes that its own merge into .rdata gives way.)
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_OPTIONS
    "LINKER:-Xlink=-merge:.idata=.data")
endfunction()

# Wraps a generated import library in an imported target that builds it
# before anything that links it.
function(_windows_import_target target lib)
  add_custom_target(${target}_generate DEPENDS ${lib})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(${target} ${target}_generate)
endfunction()

# add_pe_checks(<target> [NAME <test prefix>] CHECKS <check>...) registers one
# CTest test, labelled "inspect", per check of <target>'s built file, made by
# scripts/windows/check-pe. Each check is a string "<check> <arguments>...".
# Every file is also checked for its format (PE32 or PE32+, by architecture)
# and for needing no mingw runtime DLL beside it.
function(add_pe_checks target)
  cmake_parse_arguments(ARG "" "NAME" "CHECKS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(format pe32)
  else()
    set(format pe32+)
  endif()
  foreach(check IN ITEMS "format ${format}" ${ARG_CHECKS}
      "no-import libstdc++-6.dll" "no-import libgcc_s_seh-1.dll"
      "no-import libgcc_s_dw2-1.dll" "no-import libwinpthread-1.dll")
    separate_arguments(arguments UNIX_COMMAND "${check}")
    list(GET arguments 0 kind)
    # A list of exported names would make an unwieldy test name.
    if(kind STREQUAL "named-exports")
      set(name ${kind})
    else()
      string(REPLACE " " "_" name "${check}")
    endif()
    add_test(NAME ${ARG_NAME}.${name}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows/check-pe $<TARGET_FILE:${target}> ${arguments})
    set_tests_properties(${ARG_NAME}.${name} PROPERTIES
      LABELS inspect ENVIRONMENT "OBJDUMP=${CMAKE_OBJDUMP};NM=${CMAKE_NM}")
  endforeach()
endfunction()
