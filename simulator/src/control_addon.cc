// siusbxp_control.node: the simulator's test control for JavaScript, a thin
// layer over siusbxp_sim.h. control.js checks the arguments and gives the
// friendly interface; this layer only refuses values of the wrong type.
#include <napi.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "devices_addon.h"
#include "process_threads.h"
#include "replay_addon.h"
#include "siusbxp_sim.h"

namespace {

// The name by which control.js, the journal and the type declarations know
// `fn`; null for a value that names no function. The switch lists every
// sxp_sim_fn, so a function added to the enum without a name does not compile.
const char* functionName(sxp_sim_fn fn) {
  switch (fn) {
    case SXP_SIM_COUNT_DEVICES:
      return "count_devices";
    case SXP_SIM_GET_PRODUCT_STRING:
      return "get_product_string";
    case SXP_SIM_OPEN:
      return "open";
    case SXP_SIM_CLOSE:
      return "close";
    case SXP_SIM_READ:
      return "read";
    case SXP_SIM_WRITE:
      return "write";
    case SXP_SIM_FLUSH_BUFFERS:
      return "flush_buffers";
    case SXP_SIM_SET_TIMEOUTS:
      return "set_timeouts";
    case SXP_SIM_GET_PART_NUMBER:
      return "get_part_number";
    case SXP_SIM_GET_LIBRARY_VERSION:
      return "get_library_version";
    case SXP_SIM_FN_COUNT:
      break;
  }
  return nullptr;
}

// The largest handle that a Number can carry exactly and a pointer can hold.
double maxHandle() {
  constexpr double kMaxSafeInteger = 9007199254740991.0;
  return std::fmin(kMaxSafeInteger, static_cast<double>(std::numeric_limits<uintptr_t>::max()));
}

// Throws a TypeError and returns undefined.
Napi::Value typeError(Napi::Env env, const char* message) {
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
  return env.Undefined();
}

// Throws a RangeError and returns undefined.
Napi::Value rangeError(Napi::Env env, const std::string& message) {
  Napi::RangeError::New(env, message).ThrowAsJavaScriptException();
  return env.Undefined();
}

// Reads the Number member `name` of `object` into `out` and sets `bit` when
// it is present; false (with a pending TypeError) when it is not a Number.
template <typename T>
bool numberField(const Napi::Object& object, const char* name, uint32_t bit, T& out,
                 sxp_sim_outcome& outcome) {
  Napi::Value value = object.Get(name);
  if (value.IsUndefined()) return true;
  if (!value.IsNumber()) {
    typeError(object.Env(), "scriptNext: outcome fields must be Numbers or Buffers");
    return false;
  }
  double number = value.As<Napi::Number>().DoubleValue();
  if constexpr (std::is_signed_v<T>) {
    out = static_cast<T>(number);
  } else {
    out = static_cast<T>(static_cast<uint64_t>(number));
  }
  outcome.set |= bit;
  return true;
}

// Reads the Buffer member `name` of `object`; see numberField.
bool bufferField(const Napi::Object& object, const char* name, uint32_t bit, const uint8_t*& bytes,
                 uint32_t& length, sxp_sim_outcome& outcome) {
  Napi::Value value = object.Get(name);
  if (value.IsUndefined()) return true;
  if (!value.IsBuffer()) {
    typeError(object.Env(), "scriptNext: outcome fields must be Numbers or Buffers");
    return false;
  }
  auto buffer = value.As<Napi::Buffer<uint8_t>>();
  bytes = buffer.Data();
  length = static_cast<uint32_t>(buffer.Length());
  outcome.set |= bit;
  return true;
}

Napi::Value reset(const Napi::CallbackInfo& info) {
  sxp_sim_reset();
  // The library has forgotten the programs; release what they hold here.
  forgetResponders();
  return info.Env().Undefined();
}

// setDeviceCount(count): true when the count was taken.
Napi::Value setDeviceCount(const Napi::CallbackInfo& info) {
  if (!info[0].IsNumber()) return typeError(info.Env(), "setDeviceCount: count must be a Number");
  return Napi::Boolean::New(
      info.Env(), sxp_sim_set_device_count(info[0].As<Napi::Number>().Uint32Value()) == 0);
}

// scriptNext(fnIndex, outcome): queues an outcome whose fields control.js has
// already checked and converted (text as a Buffer).
Napi::Value scriptNext(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsNumber() || !info[1].IsObject()) {
    return typeError(env, "scriptNext: expected a function index and an outcome object");
  }
  int32_t fn = info[0].As<Napi::Number>().Int32Value();
  if (fn < 0 || fn >= SXP_SIM_FN_COUNT) {
    return rangeError(env, "scriptNext: function index " + std::to_string(fn) +
                               " is out of range; there are " + std::to_string(SXP_SIM_FN_COUNT) +
                               " functions");
  }
  Napi::Object fields = info[1].As<Napi::Object>();
  sxp_sim_outcome outcome{};
  uint64_t handle = 0;
  bool ok =
      numberField(fields, "status", SXP_SIM_SET_STATUS, outcome.status, outcome) &&
      numberField(fields, "count", SXP_SIM_SET_COUNT, outcome.count, outcome) &&
      bufferField(fields, "text", SXP_SIM_SET_TEXT, outcome.text, outcome.text_length, outcome) &&
      numberField(fields, "part", SXP_SIM_SET_PART, outcome.part, outcome) &&
      numberField(fields, "high", SXP_SIM_SET_HIGH, outcome.high, outcome) &&
      numberField(fields, "low", SXP_SIM_SET_LOW, outcome.low, outcome) &&
      bufferField(fields, "data", SXP_SIM_SET_DATA, outcome.data, outcome.data_length, outcome) &&
      numberField(fields, "got", SXP_SIM_SET_GOT, outcome.got, outcome) &&
      numberField(fields, "written", SXP_SIM_SET_WRITTEN, outcome.written, outcome) &&
      numberField(fields, "handle", SXP_SIM_SET_HANDLE, handle, outcome);
  if (!ok) return env.Undefined();
  if ((outcome.set & SXP_SIM_SET_TEXT) && outcome.text_length > SXP_SIM_TEXT_CAPACITY) {
    return rangeError(env, "scriptNext: text is " + std::to_string(outcome.text_length) +
                               " bytes, more than the " + std::to_string(SXP_SIM_TEXT_CAPACITY) +
                               " that fit");
  }
  outcome.handle = static_cast<uintptr_t>(handle);
  if (sxp_sim_script_next(fn, &outcome) != 0) {
    return rangeError(env, "scriptNext: the library refused the outcome");
  }
  return env.Undefined();
}

Napi::Value holdReads(const Napi::CallbackInfo& info) {
  sxp_sim_hold_reads(info[0].ToBoolean().Value() ? 1 : 0);
  return info.Env().Undefined();
}

Napi::Value releaseRead(const Napi::CallbackInfo& info) {
  sxp_sim_release_read();
  return info.Env().Undefined();
}

// waitForBlockedRead(timeoutMs): true once a read is held, false after the timeout.
Napi::Value waitForBlockedRead(const Napi::CallbackInfo& info) {
  if (!info[0].IsNumber()) {
    return typeError(info.Env(), "waitForBlockedRead: timeoutMs must be a Number");
  }
  uint32_t timeout = info[0].As<Napi::Number>().Uint32Value();
  return Napi::Boolean::New(info.Env(), sxp_sim_wait_for_blocked_read(timeout) != 0);
}

// The script value of a handle: the pointer value as a Number.
Napi::Number handleNumber(Napi::Env env, uintptr_t handle) {
  return Napi::Number::New(env, static_cast<double>(handle));
}

// The `args` object of one journal entry.
Napi::Object callArguments(Napi::Env env, const sxp_sim_call& call) {
  Napi::Object args = Napi::Object::New(env);
  switch (call.fn) {
    case SXP_SIM_GET_PRODUCT_STRING:
      args.Set("index", call.index);
      args.Set("selector", call.selector);
      break;
    case SXP_SIM_OPEN:
      args.Set("index", call.index);
      break;
    case SXP_SIM_CLOSE:
    case SXP_SIM_GET_PART_NUMBER:
      args.Set("handle", handleNumber(env, call.handle));
      break;
    case SXP_SIM_READ:
      args.Set("handle", handleNumber(env, call.handle));
      args.Set("wanted", call.wanted);
      args.Set("bufferIsNull", Napi::Boolean::New(env, call.buffer_is_null != 0));
      args.Set("overlappedIsNull", Napi::Boolean::New(env, call.overlapped_is_null != 0));
      break;
    case SXP_SIM_WRITE:
      args.Set("handle", handleNumber(env, call.handle));
      args.Set("count", call.count);
      if (call.data == nullptr) {
        args.Set("data", env.Null());
      } else {
        args.Set("data", Napi::Buffer<uint8_t>::Copy(env, call.data, call.data_length));
      }
      args.Set("overlappedIsNull", Napi::Boolean::New(env, call.overlapped_is_null != 0));
      break;
    case SXP_SIM_FLUSH_BUFFERS:
      args.Set("handle", handleNumber(env, call.handle));
      args.Set("first", call.first);
      args.Set("second", call.second);
      break;
    case SXP_SIM_SET_TIMEOUTS:
      args.Set("first", call.first);
      args.Set("second", call.second);
      break;
    default:
      break;
  }
  return args;
}

// journal(): [{fn, args, thread}] in call order.
Napi::Value journal(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  sxp_sim_journal* snapshot = sxp_sim_journal_take();
  if (snapshot == nullptr) {
    Napi::Error::New(env, "journal: out of memory").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  size_t size = sxp_sim_journal_size(snapshot);
  Napi::Array entries = Napi::Array::New(env, size);
  for (size_t i = 0; i < size && !env.IsExceptionPending(); ++i) {
    sxp_sim_call call;
    sxp_sim_journal_entry(snapshot, i, &call);
    Napi::Object entry = Napi::Object::New(env);
    entry.Set("fn", functionName(static_cast<sxp_sim_fn>(call.fn)));
    entry.Set("args", callArguments(env, call));
    entry.Set("thread", Napi::Number::New(env, static_cast<double>(call.thread)));
    entries.Set(static_cast<uint32_t>(i), entry);
  }
  sxp_sim_journal_free(snapshot);
  return entries;
}

Napi::Value clearJournal(const Napi::CallbackInfo& info) {
  sxp_sim_clear_journal();
  return info.Env().Undefined();
}

Napi::Value setJournal(const Napi::CallbackInfo& info) {
  sxp_sim_set_journal(info[0].ToBoolean().Value() ? 1 : 0);
  return info.Env().Undefined();
}

Napi::Value currentThread(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(sxp_sim_current_thread()));
}

// threadCount(): the number of threads of this process now; throws where the
// platform gives no way to count them.
Napi::Value threadCount(const Napi::CallbackInfo& info) {
  int64_t count = countProcessThreads();
  if (count < 0) {
    Napi::Error::New(info.Env(), "threadCount: cannot count this process's threads")
        .ThrowAsJavaScriptException();
    return info.Env().Undefined();
  }
  return Napi::Number::New(info.Env(), static_cast<double>(count));
}

// Fills the exports: the control functions, the function names in index order
// and the largest handle value that can be scripted.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("reset", Napi::Function::New(env, reset, "reset"));
  exports.Set("setDeviceCount", Napi::Function::New(env, setDeviceCount, "setDeviceCount"));
  exports.Set("scriptNext", Napi::Function::New(env, scriptNext, "scriptNext"));
  exports.Set("holdReads", Napi::Function::New(env, holdReads, "holdReads"));
  exports.Set("releaseRead", Napi::Function::New(env, releaseRead, "releaseRead"));
  exports.Set("waitForBlockedRead",
              Napi::Function::New(env, waitForBlockedRead, "waitForBlockedRead"));
  exports.Set("journal", Napi::Function::New(env, journal, "journal"));
  exports.Set("clearJournal", Napi::Function::New(env, clearJournal, "clearJournal"));
  exports.Set("setJournal", Napi::Function::New(env, setJournal, "setJournal"));
  exports.Set("currentThread", Napi::Function::New(env, currentThread, "currentThread"));
  exports.Set("threadCount", Napi::Function::New(env, threadCount, "threadCount"));
  Napi::Array names = Napi::Array::New(env, SXP_SIM_FN_COUNT);
  for (uint32_t i = 0; i < SXP_SIM_FN_COUNT; ++i) {
    names.Set(i, functionName(static_cast<sxp_sim_fn>(i)));
  }
  exports.Set("functionNames", names);
  exports.Set("maxHandle", Napi::Number::New(env, maxHandle()));
  exports.Set("maxDeviceCount", Napi::Number::New(env, SXP_SIM_MAX_DEVICES));
  exports.Set("textCapacity", Napi::Number::New(env, SXP_SIM_TEXT_CAPACITY));
  addReplayFunctions(env, exports);
  addDeviceFunctions(env, exports);
  return exports;
}

}  // namespace

NODE_API_MODULE(siusbxp_control, init)
