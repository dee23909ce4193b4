# Node-API native modules built from the headers that npm installs
# (node-addon-api and node-api-headers), so no Node.js source tree is needed.

set(NODE_MODULES_DIR ${PROJECT_SOURCE_DIR}/node_modules)
if(NOT EXISTS ${NODE_MODULES_DIR}/node-addon-api/napi.h)
  message(FATAL_ERROR "node-addon-api is missing: run 'npm ci' in ${PROJECT_SOURCE_DIR} first")
endif()

add_library(node_addon_api INTERFACE)
target_include_directories(node_addon_api SYSTEM INTERFACE
  ${NODE_MODULES_DIR}/node-addon-api
  ${NODE_MODULES_DIR}/node-api-headers/include)
target_compile_definitions(node_addon_api INTERFACE
  NAPI_VERSION=8
  NODE_ADDON_API_DISABLE_CPP_EXCEPTIONS
  NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS
  BUILDING_NODE_EXTENSION)

if(WIN32)
  # On Windows a module imports Node-API from node.exe, delay-loaded, and binds
  # those imports to the actual host executable through the load hook linked
  # into it (korrin/src/module/delay_load_hook_win32.cc), whatever that executable
  # is named.
  include(WindowsImports)
  add_delay_import_library(node_api_delay_import
    DEF ${NODE_MODULES_DIR}/node-api-headers/def/node_api.def)
  # Plain declarations of the Node-API functions, not __declspec(dllimport):
  # calls then go to the delay-load stubs of the import library rather than
  # through their import address slots. For i686 the binutils of Debian 12
  # keep the slots but drop the stubs they should point at when only the
  # slots are referenced, so the first Node-API call would jump to address
  # 0 (check-pe's delay-slots test catches that). Both architectures build
  # the same way.
  target_compile_definitions(node_addon_api INTERFACE NAPI_EXTERN=)
  set(NODE_ADDON_LOAD_HOOK ${PROJECT_SOURCE_DIR}/korrin/src/module/delay_load_hook_win32.cc)
endif()

# add_node_addon(<target> <sources>...) makes <target>.node, a loadable module
# whose Node-API symbols are resolved against the host process.
function(add_node_addon target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node")
  target_link_libraries(${target} PRIVATE node_addon_api)
  if(WIN32)
    target_sources(${target} PRIVATE ${NODE_ADDON_LOAD_HOOK})
    target_link_libraries(${target} PRIVATE node_api_delay_import)
  endif()
endfunction()

# add_node_api_c_addon(<target> <sources>...) makes <target>.node from C
# sources on Node-API's C interface alone (node-api-headers), linked without
# the C++ runtime: a module of a few kilobytes. On Windows the load hook, the
# one C++ file, is compiled without exceptions and RTTI and uses nothing of
# the C++ library, and the link is a C link (no libstdc++).
function(add_node_api_c_addon target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node" LINKER_LANGUAGE C)
  target_include_directories(${target} SYSTEM PRIVATE ${NODE_MODULES_DIR}/node-api-headers/include)
  target_compile_definitions(${target} PRIVATE NAPI_VERSION=8 BUILDING_NODE_EXTENSION)
  if(WIN32)
    # As for add_node_addon: calls go to the delay-load stubs.
    target_compile_definitions(${target} PRIVATE NAPI_EXTERN=)
    target_sources(${target} PRIVATE ${NODE_ADDON_LOAD_HOOK})
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
    target_link_libraries(${target} PRIVATE node_api_delay_import)
  endif()
endfunction()
