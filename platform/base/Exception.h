#pragma once
// The platform's general exception: a message text and nothing else. Every failure that should
// reach the user derives from it; the application's handler shows Message() in a message box.

#include <exception>
#include <string>

namespace vindral {

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

} // namespace vindral
