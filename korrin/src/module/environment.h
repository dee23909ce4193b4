// What the module keeps for each host environment (the main thread and every
// worker thread that loads it).
#pragma once

#include <napi.h>

#include <memory>

#include "async_completion.h"

namespace korrin {

// The module's instance data in one environment.
struct ModuleData {
  // The `Connection` class function, for `open` to make instances with.
  // Empty when the class could not be defined. Deleted by the environment's
  // teardown hook; its own destruction makes no Node-API call, since older
  // Node versions have freed the environment's references before then.
  Napi::FunctionReference connectionConstructor;
  // Liveness shared with the environment's completions.
  std::shared_ptr<EnvironmentState> state = std::make_shared<EnvironmentState>();
};

// Makes the environment's data and registers the cleanup hook that marks it
// as gone. Returns null, with a script exception pending, on failure.
ModuleData* setUpEnvironment(Napi::Env env);

// Returns the environment's data, or null when it has none.
ModuleData* moduleData(Napi::Env env);

}  // namespace korrin
