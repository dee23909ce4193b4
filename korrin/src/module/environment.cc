#include "environment.h"

#include <mutex>

namespace korrin {

namespace {

// Runs when the environment starts its teardown, before Node frees any of
// its thread-safe functions: from here on the worker frees its items instead
// of handing them over. Owns the heap copy of the state pointer it is given.
void markEnvironmentGone(void* arg) {
  std::unique_ptr<std::shared_ptr<EnvironmentState>> state(
      static_cast<std::shared_ptr<EnvironmentState>*>(arg));
  std::lock_guard<std::mutex> guard((*state)->lock);
  (*state)->alive = false;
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
  auto hookState = std::make_unique<std::shared_ptr<EnvironmentState>>(installed->state);
  if (napi_add_env_cleanup_hook(env, markEnvironmentGone, hookState.get()) != napi_ok) {
    Napi::Error::New(env).ThrowAsJavaScriptException();
    return installed;
  }
  hookState.release();
  return installed;
}

ModuleData* moduleData(Napi::Env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<ModuleData*>(data);
}

}  // namespace korrin
