#include "submit_request.h"

#include <string>

namespace korrin::detail {

Napi::Value refuseRequest(Napi::Env env, AsyncCompletion& completion, FailurePrefix failurePrefix) {
  completion.abandon();
  std::string message(failurePrefix.text());
  message += "the request could not be queued";
  Napi::Error::New(env, message).ThrowAsJavaScriptException();
  return Napi::Value();
}

}  // namespace korrin::detail
