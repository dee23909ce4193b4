// korrin_preload.node (Windows): loads one library into the process on behalf
// of korrin's loader (korrin/js/native.js), before korrin.node is loaded, and
// unloads it again when korrin.node then fails to load.
//
// Node.js loads an add-on with LoadLibraryExW(path, NULL,
// LOAD_WITH_ALTERED_SEARCH_PATH). In that search order the add-on's own
// folder takes the place of the application's folder, so a SiUSBXp.dll beside
// the host executable (electron.exe, node.exe) is not found for korrin.node's
// imports. A library that is already loaded is, whatever its folder: the
// loader looks a dependency up among the process's loaded modules by its
// name before it searches any folder. So the loader loads the executable's
// SiUSBXp.dll through this module first, when korrin.node's folder has none.
// This changes nothing process-wide (no SetDllDirectory, no PATH). Once
// korrin.node is bound to the library, the library stays loaded for the life
// of the process, as korrin.node does; when korrin.node fails to load, the
// loader unloads it, since Windows would otherwise take that loaded module
// for every later import of its name, a good library's included.
//
// Written on Node-API's C interface alone and linked without a C++ runtime,
// so that the file stays a few kilobytes.
#include <node_api.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "system_message_win32.h"

// The library that load() loaded and unload() has not unloaded yet.
static HMODULE loaded = NULL;

// Throws a TypeError with `message`; returns NULL for the caller to return.
static napi_value throwTypeError(napi_env env, const char* message) {
  napi_throw_type_error(env, NULL, message);
  return NULL;
}

// Throws an Error with the system's text for the Windows error `code` and the
// code as `errno`.
static napi_value throwSystemError(napi_env env, DWORD code) {
  char text[KORRIN_SYSTEM_MESSAGE_SIZE];
  size_t length = korrinSystemMessage(code, text, sizeof text);
  napi_value message, number, error;
  if (napi_create_string_utf8(env, text, length, &message) == napi_ok &&
      napi_create_uint32(env, code, &number) == napi_ok &&
      napi_create_error(env, NULL, message, &error) == napi_ok &&
      napi_set_named_property(env, error, "errno", number) == napi_ok) {
    napi_throw(env, error);
  }
  return NULL;
}

// Returns the JavaScript boolean `value`.
static napi_value boolean(napi_env env, int value) {
  napi_value result = NULL;
  napi_get_boolean(env, value != 0, &result);
  return result;
}

// `load(path)`: loads the library at the full path `path` unless a library of
// its file name is loaded already. Returns true when it loaded `path`, false
// when one of that name was there before (that one then serves korrin.node);
// throws an Error with the system's message and the Windows error code as
// `errno` when the library cannot be loaded.
static napi_value load(napi_env env, napi_callback_info info) {
  size_t count = 1;
  napi_value argument;
  napi_valuetype type = napi_undefined;
  if (napi_get_cb_info(env, info, &count, &argument, NULL, NULL) != napi_ok) return NULL;
  if (count < 1 || napi_typeof(env, argument, &type) != napi_ok || type != napi_string) {
    return throwTypeError(env, "load: the argument must be a path");
  }
  size_t length = 0;
  if (napi_get_value_string_utf16(env, argument, NULL, 0, &length) != napi_ok) return NULL;
  HANDLE heap = GetProcessHeap();
  wchar_t* path = (wchar_t*)HeapAlloc(heap, 0, (length + 1) * sizeof(wchar_t));
  if (path == NULL) return throwSystemError(env, ERROR_NOT_ENOUGH_MEMORY);
  napi_value result = NULL;
  if (napi_get_value_string_utf16(env, argument, (char16_t*)path, length + 1, &length) == napi_ok) {
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at) {
      if (*at == L'\\' || *at == L'/') name = at + 1;
    }
    if (GetModuleHandleW(name) != NULL) {
      result = boolean(env, 0);
    } else {
      HMODULE module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (module != NULL) {
        loaded = module;
        result = boolean(env, 1);
      } else {
        throwSystemError(env, GetLastError());
      }
    }
  }
  HeapFree(heap, 0, path);
  return result;
}

// `unload()`: unloads the library that load() loaded, if any. Returns whether
// there was one.
static napi_value unload(napi_env env, napi_callback_info info) {
  (void)info;
  if (loaded == NULL) return boolean(env, 0);
  HMODULE module = loaded;
  loaded = NULL;
  if (!FreeLibrary(module)) return throwSystemError(env, GetLastError());
  return boolean(env, 1);
}

// The entry point through which Node.js finds a Node-API module.
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  static const struct {
    const char* name;
    napi_callback function;
  } functions[] = {{"load", load}, {"unload", unload}};
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
    napi_value function;
    if (napi_create_function(env, functions[i].name, NAPI_AUTO_LENGTH, functions[i].function, NULL,
                             &function) != napi_ok ||
        napi_set_named_property(env, exports, functions[i].name, function) != napi_ok) {
      return NULL;
    }
  }
  return exports;
}
