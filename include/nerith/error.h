// The one error type of nerith: every failure of the core travels as it, from
// the floor that meets it to the program's main or the library's caller.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace nerith {

// The one error type of the library.
class error : public std::runtime_error {
 public:
  // Where nerith shows the message: as a line on the error stream (nearly
  // always), or on standard output exactly as it stands.
  enum class stream { err, out };
  // message: the text nerith prints (without its final line end); code: the
  // exit code nerith ends with; sys: the system's error number behind it, or 0.
  error(int code, const std::string& message, int sys = 0) : error(code, message, sys, stream::err) {}
  error(int code, const std::string& message, int sys, stream where)
      : std::runtime_error(message), code_(code), sys_(sys), where_(where) {}
  [[nodiscard]] int code() const noexcept { return code_; }
  [[nodiscard]] int sys() const noexcept { return sys_; }
  [[nodiscard]] stream where() const noexcept { return where_; }

 private:
  int code_;
  int sys_;
  stream where_;
};

// The first line of a message (an error may carry a block of several).
[[nodiscard]] inline std::string first_line(std::string s) {
  const size_t nl = s.find('\n');
  if (nl != std::string::npos) s.erase(nl);
  return s;
}

// A message with the system's reason for errno sys added, when there is one
// and the message does not say it already: how the programs show an error.
[[nodiscard]] inline std::string with_reason(const std::string& message, int sys) {
  if (!sys) return message;
  const std::string reason = std::strerror(sys);
  return message.find(reason) == std::string::npos ? message + ": " + reason : message;
}

}  // namespace nerith
