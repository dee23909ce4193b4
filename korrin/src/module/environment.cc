#include "environment.h"

#include <mutex>

namespace korrin {

namespace {

// Runs when the environment starts its teardown, before Node frees any of
// its thread-safe functions: from here on the worker frees its items instead
// of handing them over.
void markEnvironmentGone(ModuleData* data) {
  // The class reference is deleted here, while Node-API still serves the
  // environment: current Node versions never free a reference that the
  // module made, and older ones have already freed it by the time the
  // instance data goes.
  data->connectionConstructor.Reset();
  data->groupSource.Reset();
  std::lock_guard<Mutex> guard(data->liveness->lock);
  data->liveness->alive = false;
}

}  // namespace

ModuleData* setUpEnvironment(Napi::Env env) {
  // Owned by the environment from here on, which deletes it when it has gone
  // (after the cleanup hook has run).
  auto* data = new ModuleData();
  env.SetInstanceData(data);
  if (env.AddCleanupHook(markEnvironmentGone, data).IsEmpty()) {
    Napi::Error::New(env).ThrowAsJavaScriptException();
  }
  return data;
}

ModuleData* moduleData(Napi::Env env) { return env.GetInstanceData<ModuleData>(); }

std::shared_ptr<EnvironmentLiveness> livenessOf(Napi::Env env) {
  ModuleData* data = moduleData(env);
  if (data == nullptr) {
    Napi::Error::New(env, "korrin is not initialised in this environment")
        .ThrowAsJavaScriptException();
    return nullptr;
  }
  return data->liveness;
}

}  // namespace korrin
