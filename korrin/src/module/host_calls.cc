#include "host_calls.h"

#include <cstdio>

namespace korrin {

bool hasArguments(const Napi::CallbackInfo& info, size_t count) {
  if (info.Length() >= count) return true;
  Napi::TypeError::New(info.Env(), "Wrong number of arguments").ThrowAsJavaScriptException();
  return false;
}

bool areNumbers(const Napi::CallbackInfo& info, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!info[i].IsNumber()) {
      Napi::TypeError::New(info.Env(), "Wrong arguments").ThrowAsJavaScriptException();
      return false;
    }
  }
  return true;
}

uint32_t toUint32(const Napi::Value& value) { return value.As<Napi::Number>().Uint32Value(); }

void throwOutOfMemory(Napi::Env env, std::string_view failurePrefix) {
  char text[128];
  std::snprintf(text, sizeof text, "%.*sout of memory", static_cast<int>(failurePrefix.size()),
                failurePrefix.data());
  Napi::Error::New(env, text).ThrowAsJavaScriptException();
}

}  // namespace korrin
