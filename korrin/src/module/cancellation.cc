#include "cancellation.h"

#include "environment.h"

namespace korrin {

SignalGroup::SignalGroup(const Napi::CallbackInfo& info) : Napi::ObjectWrap<SignalGroup>(info) {}

Napi::Function SignalGroup::defineClass(Napi::Env env) {
  return DefineClass(env, "SignalGroup", {InstanceMethod("abort", &SignalGroup::abort)});
}

Napi::Value SignalGroup::makeError() {
  Napi::Value make = Value().Get("makeError");
  if (Env().IsExceptionPending() || !make.IsFunction()) return Napi::Value();
  return make.As<Napi::Function>().Call(Value(), {});
}

Napi::Value SignalGroup::rejectedPromise(Napi::Env env) {
  Napi::Value error = makeError();
  if (error.IsEmpty()) return Napi::Value();
  auto deferred = Napi::Promise::Deferred::New(env);
  deferred.Reject(error);
  return deferred.Promise();
}

void SignalGroup::add(PendingCall* call) {
  if (count_++ == 0) Ref();
  call->group = this;
  call->previous = nullptr;
  call->next = first_;
  if (first_ != nullptr) first_->previous = call;
  first_ = call;
}

void SignalGroup::unlink(PendingCall* call) {
  if (call->previous != nullptr) call->previous->next = call->next;
  if (call->next != nullptr) call->next->previous = call->previous;
  if (first_ == call) first_ = call->next;
  call->group = nullptr;
  call->previous = call->next = nullptr;
  --count_;
}

void SignalGroup::leave(PendingCall* call) {
  SignalGroup* group = call->group;
  if (group == nullptr) return;
  group->unlink(call);
  if (group->count_ == 0) {
    group->idleIfEmpty();
    group->Unref();
  }
}

void SignalGroup::idleIfEmpty() {
  if (count_ != 0) return;
  Napi::Env env = Env();
  Napi::HandleScope scope(env);
  Napi::Value idle = Value().Get("onIdle");
  if (!env.IsExceptionPending() && idle.IsFunction()) idle.As<Napi::Function>().Call(Value(), {});
}

Napi::Value SignalGroup::abort(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  aborted_ = true;
  // Keeps the group alive while its last calls leave it.
  Ref();
  for (PendingCall* call = first_; call != nullptr;) {
    PendingCall* next = call->next;
    // Once the claim is taken, the worker may drop its share at any moment;
    // this one keeps the call until the group is done with it.
    std::shared_ptr<PendingCall> keep = call->shared_from_this();
    // A call that the worker has begun stays, and leaves when it settles.
    if (call->claim.cancel()) {
      unlink(call);
      Napi::HandleScope scope(env);
      Napi::Value error = makeError();
      if (error.IsEmpty()) error = env.GetAndClearPendingException().Value();
      napi_reject_deferred(env, call->deferred, error);
      // The worker gives the channel back when it reaches the call; until
      // then it no longer keeps the process alive.
      napi_unref_threadsafe_function(env, call->channel);
      if (count_ == 0) Unref();
    }
    call = next;
  }
  idleIfEmpty();
  Unref();
  return env.Undefined();
}

bool signalGroupAt(const Napi::CallbackInfo& info, size_t position, SignalGroup** group) {
  *group = nullptr;
  if (info.Length() <= position || !info[position].IsObject()) return true;
  Napi::Env env = info.Env();
  Napi::Value signal = info[position].As<Napi::Object>().Get("signal");
  if (env.IsExceptionPending()) return false;
  if (signal.IsUndefined()) return true;
  ModuleData* data = moduleData(env);
  if (data == nullptr || data->groupSource.IsEmpty()) {
    Napi::TypeError::New(env, "options.signal needs korrin's package entry, which was not loaded")
        .ThrowAsJavaScriptException();
    return false;
  }
  Napi::Value made = data->groupSource.Call({signal});
  if (env.IsExceptionPending()) return false;
  *group = SignalGroup::Unwrap(made.As<Napi::Object>());
  return *group != nullptr;
}

namespace {

Napi::Value setGroupSource(const Napi::CallbackInfo& info) {
  ModuleData* data = moduleData(info.Env());
  if (data != nullptr && info.Length() >= 1 && info[0].IsFunction()) {
    data->groupSource = Napi::Persistent(info[0].As<Napi::Function>());
    data->groupSource.SuppressDestruct();
  }
  return info.Env().Undefined();
}

}  // namespace

Napi::Object makeCancellationControl(Napi::Env env) {
  Napi::Object control = Napi::Object::New(env);
  control.Set("Group", SignalGroup::defineClass(env));
  control.Set("setGroupSource", Napi::Function::New(env, setGroupSource));
  return control;
}

}  // namespace korrin
