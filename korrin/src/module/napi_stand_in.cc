#include "napi_stand_in.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <vector>

struct napi_value__ {
  enum class Kind { kString, kNumber, kObject, kPromise } kind;
  std::string text;
  double number = 0;
  std::map<std::string, napi_value> properties;
  napi_deferred deferred = nullptr;
};

struct napi_deferred__ {
  napi_stand_in::Settled settled = napi_stand_in::Settled::kPending;
  napi_value value = nullptr;
};

struct napi_ref__ {
  napi_value value;
};

struct napi_threadsafe_function__ {
  napi_env env;
  void* context;
  napi_threadsafe_function_call_js callJs;
  std::deque<void*> items;
  int threads;
};

struct napi_env__ {
  std::vector<std::unique_ptr<napi_value__>> values;
  std::vector<std::unique_ptr<napi_deferred__>> deferreds;
  std::vector<std::unique_ptr<napi_threadsafe_function__>> channels;
  napi_value exception = nullptr;

  napi_value make(napi_value__::Kind kind) {
    values.push_back(std::make_unique<napi_value__>());
    values.back()->kind = kind;
    return values.back().get();
  }
};

namespace {

[[noreturn]] void unexpected(const char* what) {
  std::fprintf(stderr, "napi_stand_in: %s is not part of the stand-in\n", what);
  std::abort();
}

napi_extended_error_info lastError{};

}  // namespace

namespace napi_stand_in {

napi_env makeEnvironment() { return new napi_env__(); }
napi_value pendingException(napi_env env) { return env->exception; }
std::string text(napi_value value) { return value == nullptr ? "" : value->text; }
std::string textProperty(napi_value object, const char* name) {
  auto found = object->properties.find(name);
  return found == object->properties.end() ? "" : text(found->second);
}
double numberProperty(napi_value object, const char* name) {
  auto found = object->properties.find(name);
  return found == object->properties.end() ? -1 : found->second->number;
}
Settled settled(napi_value promise, napi_value* value) {
  if (value != nullptr) *value = promise->deferred->value;
  return promise->deferred->settled;
}
napi_threadsafe_function lastChannel(napi_env env) { return env->channels.back().get(); }
size_t queued(napi_threadsafe_function channel) { return channel->items.size(); }
int threads(napi_threadsafe_function channel) { return channel->threads; }
void deliver(napi_threadsafe_function channel) {
  while (!channel->items.empty()) {
    void* item = channel->items.front();
    channel->items.pop_front();
    channel->callJs(channel->env, nullptr, channel->context, item);
  }
}

}  // namespace napi_stand_in

extern "C" {

napi_status napi_create_string_utf8(napi_env env, const char* str, size_t length,
                                    napi_value* result) {
  *result = env->make(napi_value__::Kind::kString);
  (*result)->text = length == NAPI_AUTO_LENGTH ? std::string(str) : std::string(str, length);
  return napi_ok;
}

napi_status napi_create_double(napi_env env, double value, napi_value* result) {
  *result = env->make(napi_value__::Kind::kNumber);
  (*result)->number = value;
  return napi_ok;
}

napi_status napi_create_object(napi_env env, napi_value* result) {
  *result = env->make(napi_value__::Kind::kObject);
  return napi_ok;
}

napi_status napi_create_error(napi_env env, napi_value code, napi_value msg, napi_value* result) {
  if (code != nullptr) unexpected("an error code");
  napi_create_object(env, result);
  (*result)->properties["message"] = msg;
  return napi_ok;
}

napi_status napi_set_named_property(napi_env, napi_value object, const char* utf8name,
                                    napi_value value) {
  object->properties[utf8name] = value;
  return napi_ok;
}

napi_status napi_has_property(napi_env, napi_value object, napi_value key, bool* result) {
  *result = object->properties.count(key->text) != 0;
  return napi_ok;
}

napi_status napi_typeof(napi_env, napi_value value, napi_valuetype* result) {
  *result = value->kind == napi_value__::Kind::kString   ? napi_string
            : value->kind == napi_value__::Kind::kNumber ? napi_number
                                                         : napi_object;
  return napi_ok;
}

napi_status napi_create_reference(napi_env, napi_value value, uint32_t, napi_ref* result) {
  *result = new napi_ref__{value};
  return napi_ok;
}

napi_status napi_delete_reference(node_api_basic_env, napi_ref ref) {
  delete ref;
  return napi_ok;
}

napi_status napi_get_reference_value(napi_env, napi_ref ref, napi_value* result) {
  *result = ref->value;
  return napi_ok;
}

napi_status napi_open_handle_scope(napi_env, napi_handle_scope* result) {
  *result = nullptr;
  return napi_ok;
}

napi_status napi_close_handle_scope(napi_env, napi_handle_scope) { return napi_ok; }

napi_status napi_throw(napi_env env, napi_value error) {
  if (env->exception != nullptr) return napi_pending_exception;
  env->exception = error;
  return napi_ok;
}

napi_status napi_is_exception_pending(napi_env env, bool* result) {
  *result = env->exception != nullptr;
  return napi_ok;
}

napi_status napi_get_and_clear_last_exception(napi_env env, napi_value* result) {
  *result = env->exception;
  env->exception = nullptr;
  return napi_ok;
}

napi_status napi_get_last_error_info(node_api_basic_env, const napi_extended_error_info** result) {
  *result = &lastError;
  return napi_ok;
}

napi_status napi_create_promise(napi_env env, napi_deferred* deferred, napi_value* promise) {
  env->deferreds.push_back(std::make_unique<napi_deferred__>());
  *deferred = env->deferreds.back().get();
  *promise = env->make(napi_value__::Kind::kPromise);
  (*promise)->deferred = *deferred;
  return napi_ok;
}

static napi_status settle(napi_env env, napi_deferred deferred, napi_value value,
                          napi_stand_in::Settled how) {
  if (env->exception != nullptr) return napi_pending_exception;
  if (deferred->settled != napi_stand_in::Settled::kPending) unexpected("a second settlement");
  deferred->settled = how;
  deferred->value = value;
  return napi_ok;
}

napi_status napi_resolve_deferred(napi_env env, napi_deferred deferred, napi_value resolution) {
  return settle(env, deferred, resolution, napi_stand_in::Settled::kResolved);
}

napi_status napi_reject_deferred(napi_env env, napi_deferred deferred, napi_value rejection) {
  return settle(env, deferred, rejection, napi_stand_in::Settled::kRejected);
}

napi_status napi_create_threadsafe_function(napi_env env, napi_value func, napi_value, napi_value,
                                            size_t, size_t initial_thread_count, void*,
                                            napi_finalize, void* context,
                                            napi_threadsafe_function_call_js call_js_cb,
                                            napi_threadsafe_function* result) {
  if (func != nullptr) unexpected("a channel's script function");
  env->channels.push_back(std::make_unique<napi_threadsafe_function__>(napi_threadsafe_function__{
      env, context, call_js_cb, {}, static_cast<int>(initial_thread_count)}));
  *result = env->channels.back().get();
  return napi_ok;
}

napi_status napi_get_threadsafe_function_context(napi_threadsafe_function func, void** result) {
  *result = func->context;
  return napi_ok;
}

napi_status napi_call_threadsafe_function(napi_threadsafe_function func, void* data,
                                          napi_threadsafe_function_call_mode) {
  if (func->threads <= 0) return napi_closing;
  func->items.push_back(data);
  return napi_ok;
}

napi_status napi_release_threadsafe_function(napi_threadsafe_function func,
                                             napi_threadsafe_function_release_mode) {
  if (func->threads <= 0) unexpected("a release of a closed channel");
  --func->threads;
  return napi_ok;
}

// Reached by node-addon-api's templates in the module, but not by its
// settlements.
napi_status napi_get_property(napi_env, napi_value, napi_value, napi_value*) {
  unexpected("napi_get_property");
}
napi_status napi_define_properties(napi_env, napi_value, size_t, const napi_property_descriptor*) {
  unexpected("napi_define_properties");
}
napi_status napi_create_type_error(napi_env, napi_value, napi_value, napi_value*) {
  unexpected("napi_create_type_error");
}
napi_status napi_call_function(napi_env, napi_value, napi_value, size_t, const napi_value*,
                               napi_value*) {
  unexpected("napi_call_function");
}
napi_status napi_async_destroy(napi_env, napi_async_context) { unexpected("napi_async_destroy"); }
napi_status napi_close_callback_scope(napi_env, napi_callback_scope) {
  unexpected("napi_close_callback_scope");
}
napi_status napi_open_escapable_handle_scope(napi_env, napi_escapable_handle_scope*) {
  unexpected("napi_open_escapable_handle_scope");
}
napi_status napi_close_escapable_handle_scope(napi_env, napi_escapable_handle_scope) {
  unexpected("napi_close_escapable_handle_scope");
}
napi_status napi_escape_handle(napi_env, napi_escapable_handle_scope, napi_value, napi_value*) {
  unexpected("napi_escape_handle");
}
void napi_fatal_error(const char* location, size_t, const char* message, size_t) {
  std::fprintf(stderr, "napi_stand_in: fatal error in %s: %s\n", location, message);
  std::abort();
}

}  // extern "C"
