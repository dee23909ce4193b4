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

# add_node_addon(<target> <sources>...) makes <target>.node, a loadable module
# whose Node-API symbols are resolved against the host process.
function(add_node_addon target)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node")
  target_link_libraries(${target} PRIVATE node_addon_api)
endfunction()
