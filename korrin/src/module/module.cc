// The module's registration with the host and its export table.
#include <napi.h>
#include <node_api.h>

#include "cancellation.h"
#include "connection.h"
#include "device_functions.h"
#include "environment.h"
#include "recording_control.h"

namespace korrin {

// Fills the exports of one environment that loads the module.
Napi::Object initModule(Napi::Env env, Napi::Object exports) {
  ModuleData* data = setUpEnvironment(env);
  Napi::Function connectionClass = Connection::defineClass(env);
  if (data != nullptr && !env.IsExceptionPending() && !connectionClass.IsEmpty()) {
    data->connectionConstructor = Napi::Persistent(connectionClass);
    data->connectionConstructor.SuppressDestruct();
  }

  struct ExportEntry {
    const char* name;
    Napi::Value (*function)(const Napi::CallbackInfo&);
  };
  static constexpr ExportEntry kExports[] = {
      {"getNumDevices", getNumDevices}, {"getProductString", getProductString},
      {"setTimeouts", setTimeouts},     {"open", open},
      {"getDLLVersion", getDLLVersion},
  };
  for (const ExportEntry& entry : kExports) {
    exports.Set(Napi::String::New(env, entry.name), Napi::Function::New(env, entry.function));
  }
  // The recorder's control, for the package's entry: under a symbol, and
  // neither enumerable nor writable, so the export table stays the five.
  exports.DefineProperty(Napi::PropertyDescriptor::Value(Napi::Symbol::For(env, "korrin.recording"),
                                                         makeRecordingControl(env), napi_default));
  // The signals' control, for the package's entry, hidden in the same way.
  exports.DefineProperty(Napi::PropertyDescriptor::Value(
      Napi::Symbol::For(env, "korrin.cancellation"), makeCancellationControl(env), napi_default));
  return exports;
}

}  // namespace korrin

namespace {

// Hands the host's arguments to initModule through node-addon-api's wrapper.
napi_value registerModule(napi_env env, napi_value exports) {
  return Napi::RegisterModule(env, exports, korrin::initModule);
}

// The module record that the host keeps for the life of the process. Its
// fields are constants (constinit holds the compiler to it), so it is in place
// before any initialiser of the library runs.
constinit napi_module moduleRecord = {
    NAPI_MODULE_VERSION, 0, __FILE__, registerModule, "addon", nullptr, {nullptr},
};

// Hands the record to the host while it loads the library; runs once.
void registerAddon() { napi_module_register(&moduleRecord); }

}  // namespace

#ifdef _WIN32
// On Windows the registration is a pointer among the C runtime's initialisers
// (section .CRT$XCU), exported by name. The runtime calls it before the C++
// static constructors of the library, so registerAddon may only touch
// constant-initialised data such as moduleRecord.
extern "C" {
__declspec(dllexport)
    __attribute__((section(".CRT$XCU"), used)) void (*_register_addon_)(void) = registerAddon;
}
#else
namespace {

// Registers the record while the host loads the library: a static object's
// constructor runs at load. (Current headers' NAPI_MODULE exports an init
// symbol instead, which is not how this module registers.)
struct Registration {
  Registration() { registerAddon(); }
} registration;

}  // namespace
#endif

// Node closes an add-on when the last environment that loaded it ends, but
// this library is never unmapped (linked "nodelete" on Linux, pinned at load
// on Windows: the worker queue's thread runs its code until the process
// ends), so a later load does not run the static registration again. Node
// then looks for this entry point instead.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return registerModule(env, exports);
}
