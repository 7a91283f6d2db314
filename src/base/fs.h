#pragma once
// File-system helpers. Error texts follow the form "<op> <path>: <reason>",
// for example "stat /x: no such file or directory".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base {

// Lexical path cleaning: repeated separators collapsed, "." removed, ".."
// resolved, no trailing separator; "" gives ".".
std::string PathClean(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; all empty
// gives "".
std::string PathJoin(std::initializer_list<std::string_view> parts);
std::string PathJoin(const std::vector<std::string>& parts);
// Makes path absolute against the working directory, then cleans it.
std::string PathAbs(std::string_view path);

// The text of an errno value with its first letter in lower case, as "no
// such file or directory" (a leading acronym such as "RPC" stays); 0 gives
// "unknown error".
std::string ErrnoText(int err);
// Writes all of data to fd, again after a short write or EINTR. Returns the
// bytes written and the errno that stopped it (0 when all was written).
std::pair<size_t, int> WriteAll(int fd, std::string_view data);
// "<op> <path>: <errno text>".
Error SysError(std::string_view op, std::string_view path, int err);

// Creates path and its missing parents (0777 less umask) when it does not
// exist; an existing entry of any kind is success.
Status MkdirAll(const std::string& path);
// MkdirAll(dir), then creates dir/name as an empty file when missing.
Status MkdirFile(const std::string& dir, const std::string& name);

// lstat-free existence test (follows links). Sets *err to errno on failure.
bool Exists(const std::string& path, int* err = nullptr);

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);
// Creates or truncates path (0666 less umask) and writes data.
Status WriteFile(const std::string& path, std::string_view data);

}  // namespace base
