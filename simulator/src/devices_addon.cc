// The device table and programmed devices of siusbxp_control.node, a thin
// layer over siusbxp_sim.h: control.js checks the arguments and turns a
// program's answers into bytes.
#include "devices_addon.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "siusbxp_sim.h"

namespace {

// Throws a TypeError and returns undefined.
Napi::Value typeError(Napi::Env env, const char* message) {
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
  return env.Undefined();
}

// The String member `name` of `object`, or nothing when it is undefined.
std::optional<std::string> stringField(const Napi::Object& object, const char* name) {
  Napi::Value value = object.Get(name);
  if (!value.IsString()) return std::nullopt;
  return value.As<Napi::String>().Utf8Value();
}

// setDevices(devices): true when the library took them. Each device is
// {serialNumber, description, linkName, vendorId, productId}, Strings, all
// but serialNumber possibly undefined.
Napi::Value setDevices(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsArray()) return typeError(env, "setDevices: expected an array of devices");
  Napi::Array given = info[0].As<Napi::Array>();
  // The strings, kept alive while the library copies them.
  std::vector<std::array<std::optional<std::string>, 5>> texts(given.Length());
  std::vector<sxp_sim_device> devices(given.Length());
  static constexpr const char* kFields[] = {"serialNumber", "description", "linkName", "vendorId",
                                            "productId"};
  for (uint32_t index = 0; index < given.Length(); ++index) {
    Napi::Value entry = given.Get(index);
    if (!entry.IsObject()) return typeError(env, "setDevices: each device must be an object");
    for (size_t field = 0; field < 5; ++field) {
      texts[index][field] = stringField(entry.As<Napi::Object>(), kFields[field]);
    }
    if (!texts[index][0]) return typeError(env, "setDevices: serialNumber must be a String");
    auto pointer = [&](size_t field) {
      return texts[index][field] ? texts[index][field]->c_str() : nullptr;
    };
    devices[index] = {pointer(0), pointer(1), pointer(2), pointer(3), pointer(4)};
  }
  int32_t result = sxp_sim_set_devices(devices.data(), static_cast<uint32_t>(devices.size()));
  return Napi::Boolean::New(env, result == 0);
}

// A write that reached a programmed device, on its way to the test's thread.
struct WriteSeen {
  uint64_t generation;
  std::vector<uint8_t> bytes;
};

// Calls the program's JavaScript function with the bytes and the generation.
void deliver(Napi::Env env, Napi::Function program, WriteSeen* write) {
  std::unique_ptr<WriteSeen> owned(write);
  if (env == nullptr || program.IsEmpty()) return;
  program.Call({Napi::Buffer<uint8_t>::Copy(env, owned->bytes.data(), owned->bytes.size()),
                Napi::Number::New(env, static_cast<double>(owned->generation))});
}

// The program of one device: the thread-safe function that takes its writes
// to the thread that called respond().
struct Program {
  Napi::ThreadSafeFunction toTest;
};

// Every program, by serial number. The library stops calling a program's hook
// before the program is released here.
std::map<std::string, std::unique_ptr<Program>>& programs() {
  static auto* const table = new std::map<std::string, std::unique_ptr<Program>>;
  return *table;
}

// The library's hook for a programmed device's write: hands a copy of the
// bytes to the test's thread without waiting.
void onWrite(void* context, uint64_t generation, const uint8_t* bytes, uint32_t length) {
  auto* program = static_cast<Program*>(context);
  WriteSeen* write = nullptr;
  try {
    write = new WriteSeen{generation, std::vector<uint8_t>(bytes, bytes + length)};
  } catch (const std::bad_alloc&) {
    return;  // the device ignores a request it cannot hold, as a full device would
  }
  if (program->toTest.NonBlockingCall(write, deliver) != napi_ok) delete write;
}

// Ends the program of `serial`, if any: first in the library, then here.
void forget(const std::string& serial) {
  auto found = programs().find(serial);
  if (found == programs().end()) return;
  sxp_sim_respond(serial.c_str(), nullptr, nullptr);
  found->second->toTest.Release();
  programs().erase(found);
}

// respond(serialNumber, program or null): programs the device; program(bytes,
// generation) is called on this thread for each write to it.
Napi::Value respond(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsString()) return typeError(env, "respond: serialNumber must be a String");
  std::string serial = info[0].As<Napi::String>().Utf8Value();
  forget(serial);
  if (info[1].IsNull() || info[1].IsUndefined()) return env.Undefined();
  if (!info[1].IsFunction()) return typeError(env, "respond: expected a function or null");
  auto program = std::make_unique<Program>();
  program->toTest = Napi::ThreadSafeFunction::New(env, info[1].As<Napi::Function>(),
                                                  "korrin simulator device program", 0, 1);
  // A program never keeps the test's process alive by itself.
  program->toTest.Unref(env);
  if (sxp_sim_respond(serial.c_str(), onWrite, program.get()) != 0) {
    program->toTest.Release();
    return typeError(env, "respond: serialNumber must not be empty");
  }
  programs()[serial] = std::move(program);
  return env.Undefined();
}

// answer(serialNumber, generation, bytes): true when the device took the answer.
Napi::Value answer(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsString() || !info[1].IsNumber() || !info[2].IsBuffer()) {
    return typeError(env, "answer: expected a serial number, a generation and a Buffer");
  }
  std::string serial = info[0].As<Napi::String>().Utf8Value();
  auto generation = static_cast<uint64_t>(info[1].As<Napi::Number>().DoubleValue());
  auto bytes = info[2].As<Napi::Buffer<uint8_t>>();
  int32_t result = sxp_sim_answer(serial.c_str(), generation, bytes.Data(),
                                  static_cast<uint32_t>(bytes.Length()));
  return Napi::Boolean::New(env, result == 0);
}

}  // namespace

void forgetResponders() {
  while (!programs().empty()) forget(programs().begin()->first);
}

void addDeviceFunctions(Napi::Env env, Napi::Object exports) {
  exports.Set("setDevices", Napi::Function::New(env, setDevices, "setDevices"));
  exports.Set("respond", Napi::Function::New(env, respond, "respond"));
  exports.Set("answer", Napi::Function::New(env, answer, "answer"));
}
