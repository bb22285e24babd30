#include "platform/shell/bulk_answers.hpp"

#include "util/random.hpp"

namespace quorvel::platform::shell {

namespace {

// 128 random bits in hex: safe in a path, and no page script can guess another answer's name.
std::string fresh_name() { return util::random_hex(16); }

}  // namespace

std::string BulkAnswers::reply_for(std::string text) {
  if (text.size() < kInlineLimit) return text;
  std::string path = std::string(kPathPrefix) + fresh_name();
  std::string marker = "{\"" + std::string(kMarkerKey) + "\":\"" + path + "\"}";
  if (held_.size() >= kHeldLimit) held_.pop_front();
  held_.emplace_back(std::move(path), std::move(text));
  return marker;
}

std::optional<std::string> BulkAnswers::take(std::string_view request_path) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->first != request_path) continue;
    std::string text = std::move(it->second);
    held_.erase(it);
    return text;
  }
  return std::nullopt;
}

}  // namespace quorvel::platform::shell
