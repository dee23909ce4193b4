#include "recording_control.h"

#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "call_recording.h"
#include "submit_request.h"
#include "thread_sync.h"
#include "worker_queue.h"

namespace korrin {

namespace {

// Which file the process records into, as the main threads of every
// environment see it; the worker's own view is activeRecording().
struct Claim {
  Mutex lock;
  bool recording = false;
  std::string name;
  // Whether an environment has acted on KORRIN_RECORD.
  bool environmentConsulted = false;
};

// Never destroyed, like the recording itself: another thread may still
// take it while the process exits.
Claim& claim() {
  static auto* state = new Claim();
  return *state;
}

Napi::Value record(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 5 || !info[0].IsString() || !info[1].IsString() || !info[2].IsString() ||
      !info[3].IsString()) {
    Napi::TypeError::New(env, "Wrong arguments").ThrowAsJavaScriptException();
    return Napi::Value();
  }
  bool fromEnvironment = info[4].ToBoolean().Value();
  try {
    std::string path = info[0].As<Napi::String>().Utf8Value();
    std::string name = info[1].As<Napi::String>().Utf8Value();
    // The lock is held until the start is queued: an environment that loads
    // the module meanwhile waits here, and its calls come after the start.
    std::lock_guard<Mutex> guard(claim().lock);
    if (fromEnvironment && std::exchange(claim().environmentConsulted, true)) {
      return env.Undefined();
    }
    if (claim().recording) {
      if (fromEnvironment) return env.Undefined();
      Napi::Error::New(env, "korrin is already recording to " + claim().name + "; stop() it first")
          .ThrowAsJavaScriptException();
      return Napi::Value();
    }
    std::string reason;
    // Emptied here, once it is known that the process records nothing yet.
    bool afresh = info.Length() > 5 && info[5].ToBoolean().Value();
    std::unique_ptr<AppendFile> file = AppendFile::open(path, &reason, afresh);
    if (file == nullptr) {
      reportRecordingFailure(name, reason);
      return env.Undefined();
    }
    auto recording =
        std::make_unique<Recording>(std::move(file), name, info[2].As<Napi::String>().Utf8Value(),
                                    info[3].As<Napi::String>().Utf8Value());
    try {
      bool queued = workerQueue().enqueue(
          [recording = std::move(recording)]() mutable { startRecording(std::move(recording)); });
      if (!queued) return env.Undefined();
    } catch (const std::system_error& error) {
      reportRecordingFailure(name, error.what());
      return env.Undefined();
    }
    claim().recording = true;
    claim().name = std::move(name);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(env, "Failed to record: ");
    return Napi::Value();
  }
  return env.Undefined();
}

Napi::Value stop(const Napi::CallbackInfo& info) {
  {
    std::lock_guard<Mutex> guard(claim().lock);
    claim().recording = false;
  }
  return submitRequest<"Failed to stop recording: ">(info.Env(), [](Reply& reply) {
    endRecording();
    reply.settle(SXP_SUCCESS, [](Napi::Env env) -> Napi::Value { return env.Undefined(); });
  });
}

}  // namespace

Napi::Object makeRecordingControl(Napi::Env env) {
  Napi::Object control = Napi::Object::New(env);
  control.Set("record", Napi::Function::New(env, record, "record"));
  control.Set("stop", Napi::Function::New(env, stop, "stop"));
  return control;
}

}  // namespace korrin
