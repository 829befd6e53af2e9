// The one result type of everything in the library that can fail: a value, or the failure that
// says why there is none (the problem, and the system's error number where it gave one).
#pragma once

#include <optional>
#include <utility>

#include "problem.h"

namespace lomvik {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}   // NOLINT: implicit, as a return value
  Result(Failure failure) : failure_(failure) {}  // NOLINT: implicit, as a return value
  // A failure that the system reported by its error number. File access gives no more: its
  // caller, which knows what it was doing, names the problem (read_failed, cannot_write).
  static Result failure(int error) { return Failure{Problem::read_failed, error}; }

  explicit operator bool() const noexcept { return value_.has_value(); }
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return &*value_; }
  const T* operator->() const noexcept { return &*value_; }
  const Failure& failure() const noexcept { return failure_; }
  // The system's error number of a failure; 0 for a value.
  int error() const noexcept { return failure_.error; }

 private:
  std::optional<T> value_;
  Failure failure_{Problem::none, 0};
};

// For work that gives nothing back.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(failure), failed_(true) {}  // NOLINT: as a return value
  static Result failure(int error) { return Failure{Problem::read_failed, error}; }

  explicit operator bool() const noexcept { return !failed_; }
  const Failure& failure() const noexcept { return failure_; }
  int error() const noexcept { return failure_.error; }

 private:
  Failure failure_{Problem::none, 0};
  bool failed_ = false;
};

}  // namespace lomvik
