#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

// A failure passed up the call chain as a value: what kind of failure it is, and the text the
// user finally sees. Made through the named constructors, checked with the predicates.
class Error {
 public:
  enum class Kind { kNotFound, kIOError, kCorrupt, kInvalidArgument, kEndOfData };

  static Error NotFound(std::string text) { return Error(Kind::kNotFound, std::move(text)); }
  static Error IOError(std::string text) { return Error(Kind::kIOError, std::move(text)); }
  // Input that does not follow its format: a control file, a server's answer, an image.
  static Error Corrupt(std::string text) { return Error(Kind::kCorrupt, std::move(text)); }
  static Error InvalidArgument(std::string text) {
    return Error(Kind::kInvalidArgument, std::move(text));
  }
  // The end of a byte source: a normal outcome of reading, not a failure of the source.
  static Error EndOfData() { return Error(Kind::kEndOfData, "EOF"); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  bool IsIOError() const { return kind_ == Kind::kIOError; }
  bool IsCorrupt() const { return kind_ == Kind::kCorrupt; }
  bool IsInvalidArgument() const { return kind_ == Kind::kInvalidArgument; }
  bool IsEndOfData() const { return kind_ == Kind::kEndOfData; }

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// A value or the failure that prevented it.
template <class T>
using Result = std::expected<T, Error>;

// The outcome of an operation that gives nothing back: true on success, else the failure.
using Status = std::expected<void, Error>;

}  // namespace base
