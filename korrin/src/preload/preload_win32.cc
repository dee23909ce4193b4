// korrin_preload.node (Windows): loads one library into the process on behalf
// of korrin's loader (korrin/js/native.js), before korrin.node is loaded.
//
// Node.js loads an add-on with LoadLibraryExW(path, NULL,
// LOAD_WITH_ALTERED_SEARCH_PATH). In that search order the add-on's own
// folder takes the place of the application's folder, so a SiUSBXp.dll beside
// the host executable (electron.exe, node.exe) is not found for korrin.node's
// imports. A library that is already loaded is, whatever its folder: the
// loader looks a dependency up among the process's loaded modules by its
// name before it searches any folder. So the loader loads the executable's
// SiUSBXp.dll through this module first, when korrin.node's folder has none.
// This changes nothing process-wide (no SetDllDirectory, no PATH), and the
// library stays loaded for the life of the process, as korrin.node, which
// binds to it, does.
#include <napi.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

// Returns the system's text for the Windows error `code`, without the line
// break that ends it.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  while (length > 0 &&
         (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' ')) {
    --length;
  }
  std::string result;
  if (length > 0) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr,
                                    nullptr);
    result.resize(bytes > 0 ? bytes : 0);
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), bytes, nullptr,
                        nullptr);
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "Windows error " + std::to_string(code);
  return result;
}

// `load(path)`: loads the library at the full path `path` unless a library
// of its file name is loaded already. Returns true when it loaded `path`, false when one of that
// name was there before (that one then serves korrin.node); throws an Error with the system's
// message and the Windows error code as `errno` when the library cannot be loaded.
Napi::Value load(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsString()) {
    Napi::TypeError::New(env, "Wrong arguments").ThrowAsJavaScriptException();
    return Napi::Value();
  }
  std::u16string path = info[0].As<Napi::String>().Utf16Value();
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(path.c_str());
  size_t separator = path.find_last_of(u"\\/");
  const wchar_t* name = wide + (separator == std::u16string::npos ? 0 : separator + 1);
  if (GetModuleHandleW(name) != nullptr) return Napi::Boolean::New(env, false);
  if (LoadLibraryExW(wide, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr) {
    return Napi::Boolean::New(env, true);
  }
  DWORD code = GetLastError();
  Napi::Error error = Napi::Error::New(env, systemMessage(code));
  error.Set("errno", Napi::Number::New(env, code));
  error.ThrowAsJavaScriptException();
  return Napi::Value();
}

}  // namespace

// The entry point through which Node.js finds a Node-API module.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  Napi::Object(env, exports).Set("load", Napi::Function::New(env, load));
  return exports;
}
