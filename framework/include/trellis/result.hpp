// Errors as values: a small expected-like result used across the framework
// and the shell. C++20 has no std::expected, so this is ours.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace trellis {

// The framework's error: a human-readable description, owned.
struct Error {
  std::string message;
  const std::string& what() const { return message; }
};

template <class E = Error>
struct Unexpected {
  E error;
};

// An Unexpected<Error> converts into any Result<T>, so one can write `return fail("…");` in a
// function that returns Result<SemVer> or Status.
inline Unexpected<Error> fail(std::string message) { return {Error{std::move(message)}}; }

template <class T, class E = Error>
class Result {
 public:
  // The constructors are implicit, so `return value;` and `return fail(...)` both work.
  // in_place_index keeps the variant unambiguous even when T and E are the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Unexpected<E> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // With NDEBUG the assert is gone, and std::get on the wrong alternative throws
  // std::bad_variant_access.
  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  // Called on an rvalue Result, this overload moves the value out instead of copying it.
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { assert(!has_value()); return std::get<1>(v_); }
  E& error() { assert(!has_value()); return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class Result<void, E> {
 public:
  // A default-constructed Status is a success, which is why `return {};` reports that nothing went
  // wrong.
  Result() = default;
  Result(Unexpected<E> err) : err_(std::move(err.error)) {}

  bool has_value() const { return !err_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const E& error() const { assert(err_); return *err_; }
  E& error() { assert(err_); return *err_; }

 private:
  // Empty means success; only a failure stores an Error.
  std::optional<E> err_;
};

using Status = Result<void>;

}  // namespace trellis
