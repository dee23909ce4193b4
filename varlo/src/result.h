// The one result type of the launcher: a value or an error text, never both.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace varlo {

// An error text that names the operation and then the reason.
struct Error {
  std::string message;
};

// Holds either a `T` or an `Error`. Functions of the launcher return it instead
// of throwing, so every failure is visible in the signature.
template <typename T = std::monostate>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  // Tells whether the result holds a value.
  bool ok() const { return state_.index() == 0; }

  // The value; only valid when `ok()`.
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // The error text; only valid when not `ok()`.
  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, Error> state_;
};

// The result of an operation that yields nothing but success or an error.
using Status = Result<>;

// The successful `Status`.
inline Status success() { return std::monostate{}; }

}  // namespace varlo
