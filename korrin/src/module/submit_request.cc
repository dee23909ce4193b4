#include "submit_request.h"

#include <cstdio>

namespace korrin {

void throwOutOfMemory(Napi::Env env, std::string_view failurePrefix) {
  char text[128];
  std::snprintf(text, sizeof text, "%.*sout of memory", static_cast<int>(failurePrefix.size()),
                failurePrefix.data());
  Napi::Error::New(env, text).ThrowAsJavaScriptException();
}

namespace detail {

Napi::Value refuseRequest(Napi::Env env, AsyncCompletion& completion,
                          std::string_view failurePrefix, const char* reason) {
  completion.abandon();
  char text[160];
  std::snprintf(text, sizeof text, "%.*s%s", static_cast<int>(failurePrefix.size()),
                failurePrefix.data(), reason);
  Napi::Error::New(env, text).ThrowAsJavaScriptException();
  return Napi::Value();
}

}  // namespace detail

}  // namespace korrin
