#include "environment.h"

#include <mutex>

namespace korrin {

namespace {

// What the teardown hook of one environment needs.
struct TeardownHook {
  napi_env env;
  std::shared_ptr<EnvironmentState> state;
};

// Runs when the environment starts its teardown, before Node frees any of
// its thread-safe functions: from here on the worker frees its items instead
// of handing them over. Owns the hook record it is given.
void markEnvironmentGone(void* arg) {
  std::unique_ptr<TeardownHook> hook(static_cast<TeardownHook*>(arg));
  // The class reference is deleted here, while Node-API still serves the
  // environment: current Node versions never free a reference that the
  // module made, and older ones have already freed it by the time the
  // instance data goes.
  if (ModuleData* data = moduleData(Napi::Env(hook->env))) data->connectionConstructor.Reset();
  std::lock_guard<std::mutex> guard(hook->state->lock);
  hook->state->alive = false;
}

// Deletes the instance data when the environment has gone.
void deleteModuleData(napi_env, void* data, void*) { delete static_cast<ModuleData*>(data); }

}  // namespace

ModuleData* setUpEnvironment(Napi::Env env) {
  auto data = std::make_unique<ModuleData>();
  if (napi_set_instance_data(env, data.get(), deleteModuleData, nullptr) != napi_ok) {
    Napi::Error::New(env).ThrowAsJavaScriptException();
    return nullptr;
  }
  ModuleData* installed = data.release();
  auto hook = std::make_unique<TeardownHook>(TeardownHook{env, installed->state});
  if (napi_add_env_cleanup_hook(env, markEnvironmentGone, hook.get()) != napi_ok) {
    Napi::Error::New(env).ThrowAsJavaScriptException();
    return installed;
  }
  hook.release();
  return installed;
}

ModuleData* moduleData(Napi::Env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<ModuleData*>(data);
}

}  // namespace korrin
