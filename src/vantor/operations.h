#pragma once
// The editing engine's user-facing error.

#include <stdexcept>

namespace vantor::operations {

// A failure of an editing action that the user is told about: its message is
// the text for the user. The shell's guard catches it and shows it.
class OperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~OperationError() override;
};

}  // namespace vantor::operations
