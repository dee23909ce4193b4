// The replay part of siusbxp_control.node, a thin layer over
// siusbxp_sim_replay.h: simulator/replay.js reads and checks the recording
// and hands over the calls in the form taken here.
#include "replay_addon.h"

#include <cstdint>
#include <vector>

#include "siusbxp_sim_replay.h"

namespace {

// The Number member `name` of `object` as unsigned 32-bit, 0 when missing.
uint32_t unsignedField(const Napi::Object& object, const char* name) {
  Napi::Value value = object.Get(name);
  return value.IsNumber() ? value.As<Napi::Number>().Uint32Value() : 0;
}

// Points `bytes` and `length` at the Buffer member `name` of `object`, which
// stays alive with the object; leaves them as they are when it is missing.
void bufferField(const Napi::Object& object, const char* name, const uint8_t*& bytes,
                 uint32_t& length) {
  Napi::Value value = object.Get(name);
  if (!value.IsBuffer()) return;
  auto buffer = value.As<Napi::Buffer<uint8_t>>();
  bytes = buffer.Data();
  length = static_cast<uint32_t>(buffer.Length());
}

// loadReplay(calls, timing): the replay's id, or 0 when the library refused
// the calls. Each call is {fn, connection, index, selector, wanted, first,
// second, data, status, count, text, readData, part, high, low, opened,
// durationUs, recorder}, Numbers and Buffers, missing ones 0 or empty.
Napi::Value loadReplay(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsArray()) {
    Napi::TypeError::New(env, "loadReplay: expected an array of calls")
        .ThrowAsJavaScriptException();
    return env.Undefined();
  }
  Napi::Array given = info[0].As<Napi::Array>();
  // The objects, so that their Buffers stay alive until the library has copied them.
  std::vector<Napi::Object> objects;
  std::vector<sxp_sim_replay_call> calls(given.Length());
  for (uint32_t i = 0; i < given.Length(); ++i) {
    Napi::Value item = given.Get(i);
    if (!item.IsObject()) {
      Napi::TypeError::New(env, "loadReplay: every call must be an object")
          .ThrowAsJavaScriptException();
      return env.Undefined();
    }
    Napi::Object object = item.As<Napi::Object>();
    objects.push_back(object);
    sxp_sim_replay_call& call = calls[i];
    call.fn = static_cast<int32_t>(unsignedField(object, "fn"));
    call.connection = unsignedField(object, "connection");
    call.index = unsignedField(object, "index");
    call.selector = unsignedField(object, "selector");
    call.wanted = unsignedField(object, "wanted");
    call.first = unsignedField(object, "first");
    call.second = unsignedField(object, "second");
    bufferField(object, "data", call.data, call.data_length);
    Napi::Value status = object.Get("status");
    call.status = status.IsNumber() ? status.As<Napi::Number>().Int32Value() : 0;
    call.count = unsignedField(object, "count");
    bufferField(object, "text", call.text, call.text_length);
    bufferField(object, "readData", call.read_data, call.read_length);
    call.part = static_cast<uint8_t>(unsignedField(object, "part"));
    call.high = unsignedField(object, "high");
    call.low = unsignedField(object, "low");
    call.opened = unsignedField(object, "opened");
    call.duration_us = unsignedField(object, "durationUs");
    call.recorder = unsignedField(object, "recorder");
  }
  uint64_t id = sxp_sim_replay_load(calls.data(), calls.size(),
                                    info[1].ToBoolean().Value() ? SXP_SIM_REPLAY_TIMING : 0);
  return Napi::Number::New(env, static_cast<double>(id));
}

Napi::Number sizeNumber(Napi::Env env, size_t value) {
  return Napi::Number::New(env, static_cast<double>(value));
}

// replayReport(): {id, total, answered, firstUnanswered, refused, expected,
// early, matched, got}; `got` (only
// when refused) is {fn, connection, handle, index, selector, wanted, count,
// first, second, dataLength, dataStart, difference}, difference -1 when none.
Napi::Value replayReport(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  sxp_sim_replay_report report;
  sxp_sim_replay_report_now(&report);
  Napi::Object result = Napi::Object::New(env);
  result.Set("id", Napi::Number::New(env, static_cast<double>(report.id)));
  result.Set("total", sizeNumber(env, report.total));
  result.Set("answered", sizeNumber(env, report.answered));
  result.Set("refused", Napi::Boolean::New(env, report.refused != 0));
  result.Set("firstUnanswered", sizeNumber(env, report.first_unanswered));
  result.Set("expected", sizeNumber(env, report.expected));
  result.Set("early", Napi::Boolean::New(env, report.early != 0));
  result.Set("matched", sizeNumber(env, report.matched));
  if (report.refused) {
    const sxp_sim_call& call = report.got;
    Napi::Object got = Napi::Object::New(env);
    got.Set("fn", call.fn);
    got.Set("connection", report.got_connection);
    got.Set("handle", Napi::Number::New(env, static_cast<double>(call.handle)));
    got.Set("index", call.index);
    got.Set("selector", call.selector);
    got.Set("wanted", call.wanted);
    got.Set("count", call.count);
    got.Set("first", call.first);
    got.Set("second", call.second);
    got.Set("dataLength", call.data_length);
    uint32_t shown =
        call.data_length < sizeof report.got_data ? call.data_length : sizeof report.got_data;
    got.Set("dataStart", Napi::Buffer<uint8_t>::Copy(env, report.got_data, shown));
    got.Set("difference", report.got_difference == UINT32_MAX
                              ? -1.0
                              : static_cast<double>(report.got_difference));
    result.Set("got", got);
  }
  return result;
}

}  // namespace

void addReplayFunctions(Napi::Env env, Napi::Object exports) {
  exports.Set("loadReplay", Napi::Function::New(env, loadReplay, "loadReplay"));
  exports.Set("replayReport", Napi::Function::New(env, replayReport, "replayReport"));
  exports.Set("replayRefusedStatus", Napi::Number::New(env, SXP_SIM_REPLAY_REFUSED));
}
