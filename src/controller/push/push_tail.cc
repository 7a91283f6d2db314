#include "controller/push/push.h"

namespace controller {

std::string TailForChannel(const std::string& content, size_t max_bytes) {
  if (content.size() <= max_bytes) return content;
  const std::string head = "日志过长,只发送最后一部分,完整日志请在网页查看\n";
  if (head.size() >= max_bytes) return content.substr(content.size() - max_bytes);
  size_t start = content.size() - (max_bytes - head.size());
  // Start at a line of its own when one begins in the tail, else at the
  // first whole UTF-8 character.
  size_t line = content[start - 1] == '\n' ? start - 1 : content.find('\n', start);
  if (line != std::string::npos && line + 1 < content.size()) {
    start = line + 1;
  } else {
    while (start < content.size() && (static_cast<unsigned char>(content[start]) & 0xC0) == 0x80) ++start;
  }
  return head + content.substr(start);
}

}  // namespace controller
