#pragma once

// A value, or the error that says why there is none. The error is a struct
// whose kind names the reason and whose other members carry what a user
// needs to read it (FirmwareError, LinkTextError ...). A call that gives no
// value has a result struct of its own with a kind, a detail and ok()
// (SettingsWriteResult); one whose only failure is "there is none" returns
// an optional.

#include <optional>
#include <utility>

namespace zentor {

template <typename Value, typename Error>
class Result {
 public:
  // Implicit, so that a function returns either its value or its error.
  Result(Value value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }
  Value& operator*() { return *value_; }
  const Value& operator*() const { return *value_; }
  Value* operator->() { return &*value_; }
  const Value* operator->() const { return &*value_; }

 private:
  std::optional<Value> value_;
  Error error_;
};

}  // namespace zentor
