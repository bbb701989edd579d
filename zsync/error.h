#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace zsync {

// A failure passed up the call chain as a value; its text is what the user finally sees.
class Error {
 public:
  explicit Error(std::string text, bool end_of_data = false)
      : text_(std::move(text)), end_of_data_(end_of_data) {}

  // The end of a byte source: a normal outcome of reading, not a failure of the source.
  static Error EndOfData() { return Error("EOF", true); }

  const std::string& text() const { return text_; }
  bool IsEndOfData() const { return end_of_data_; }

 private:
  std::string text_;
  bool end_of_data_;
};

template <class T>
using Result = std::expected<T, Error>;

// The result of an operation that returns nothing but a possible failure.
using MaybeError = std::optional<Error>;

}  // namespace zsync
