#pragma once
// The platform's general exception: a message text, and further lines for the user beneath it.
// Every failure that should reach the user derives from it; the application's handler shows
// Message() in a message box, with Detail() under it.

#include <exception>
#include <string>

namespace vindral {

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // What the user may need beside the message (what it means in plain words, the file it
  // concerns), one line each; empty when nothing was added.
  const std::string& Detail() const noexcept { return detail_; }
  void AddDetail(const std::string& line) {
    if (!detail_.empty()) detail_ += '\n';
    detail_ += line;
  }

private:
  std::string message_; // the text of the failure
  std::string detail_;  // the lines added beneath it
};

} // namespace vindral
