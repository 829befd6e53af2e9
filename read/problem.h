// What can go wrong with a file: the one kind of problem that every step of the library reports,
// from opening and reading a file up to writing an inf file, with the system's error number where
// the system gave one. A step gives its value or its failure (Fallible); the library's result
// (FileOutcome) carries the problem on with the file it is about.
#pragma once

#include <optional>
#include <utility>

namespace lomvik {

enum class Problem {
  none,
  read_failed,    // the file could not be opened or read; the error number tells why
  ended_early,    // it held fewer bytes than its size said
  changed,        // it was written to while it was read
  not_regular,    // a folder, a FIFO, a device or a socket, where a regular file is read
  broken_link,    // a symbolic link that leads nowhere
  foreign_link,   // a symbolic link that belongs to another user, where a run follows only its own
  locked,         // another process held a lock on it for longer than a run waits
  is_data,        // the inf file is the data file under another name (a link)
  replaced,       // its name led to another file, or to none, once it had been read or locked
  cannot_write,   // it could not be written; the error number tells why
  folder_moved,   // a folder was moved or replaced while a search was below it
  out_of_memory,  // there was not enough memory to do the work
};

struct Failure {
  Problem problem = Problem::read_failed;
  int error = 0;  // the system's error number, where it gave one
};

// A value, or the failure that says why there is none.
template <typename T>
class Fallible {
 public:
  Fallible(T value) : value_(std::move(value)) {}   // NOLINT: implicit, as a return value
  Fallible(Failure failure) : failure_(failure) {}  // NOLINT: implicit, as a return value

  explicit operator bool() const noexcept { return value_.has_value(); }
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return &*value_; }
  const T* operator->() const noexcept { return &*value_; }
  const Failure& failure() const noexcept { return failure_; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

}  // namespace lomvik
