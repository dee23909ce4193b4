// What the module keeps for each host environment (the main thread and every
// worker thread that loads it).
#pragma once

#include <napi.h>

#include <memory>

#include "thread_sync.h"

namespace korrin {

// Whether one host environment can still take hand-overs. Node frees an
// environment's thread-safe functions when it is torn down, whatever their
// thread count, so the worker may call into a channel only while `alive` is
// set and only while it holds `lock`; the environment's cleanup hook clears
// `alive` under the same lock before anything is freed. Shared by the
// environment's data and by every request made in it, which may outlive it.
struct EnvironmentLiveness {
  Mutex lock;
  bool alive = true;
};

// The module's instance data in one environment.
struct ModuleData {
  // The `Connection` class function, for `open` to make instances with.
  // Empty when the class could not be defined. Deleted by the environment's
  // cleanup hook; its own destruction makes no Node-API call, since older
  // Node versions have freed the environment's references before then.
  Napi::FunctionReference connectionConstructor;
  // js/cancellation.js's function that gives a signal's SignalGroup; empty
  // until the package's entry has set it. Deleted like the class reference.
  Napi::FunctionReference groupSource;
  std::shared_ptr<EnvironmentLiveness> liveness = std::make_shared<EnvironmentLiveness>();
};

// Makes the environment's data and registers the cleanup hook that marks it
// as gone; a hook that cannot be registered leaves a script exception
// pending.
ModuleData* setUpEnvironment(Napi::Env env);

// Returns the environment's data, or null when it has none.
ModuleData* moduleData(Napi::Env env);

// Returns the liveness of the environment, for a request made in it; null,
// with a script exception pending, when the module is not set up there.
std::shared_ptr<EnvironmentLiveness> livenessOf(Napi::Env env);

}  // namespace korrin
