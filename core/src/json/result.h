#pragma once
// The JSON readers' error, and the value-or-error-text result under its older name.
#include <string>

#include "text/result.h"

namespace tavrik::json {

// A reading failure; the message is the full error text the readers report.
struct Error {
  std::string message;
};

using ::tavrik::Result;

}  // namespace tavrik::json
