#pragma once

// Large command answers go to the page through its own scheme instead of the script-message
// reply. A reply value has to become a JavaScript string in this process and is then serialised
// across to the page's process: for a multi-megabyte answer (a whole change's diff) that took
// longer than computing it. The page gets a small marker instead and fetches the answer's text
// from the app's origin, where it is streamed as a resource. Toolkit-free; the GTK shell uses
// one store on its main thread.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::platform::shell {

class BulkAnswers {
 public:
  // Answers of this many bytes or more are held for fetching.
  static constexpr std::size_t kInlineLimit = 1 << 20;
  // Answers held at once; the oldest one unfetched goes first (a page reloaded meanwhile never
  // fetches its answers).
  static constexpr std::size_t kHeldLimit = 8;
  static constexpr std::string_view kPathPrefix = "/__answers/";
  // The key of the marker object {"__quorvelAnswer": "<path to fetch>"}.
  static constexpr std::string_view kMarkerKey = "__quorvelAnswer";

  // The reply for the encoded answer `text`: `text` itself when it is small, else the marker,
  // with `text` held under a fresh unguessable path.
  std::string reply_for(std::string text);

  // The held answer a request path names, handed out once.
  std::optional<std::string> take(std::string_view request_path);

  std::size_t held() const { return held_.size(); }

 private:
  std::deque<std::pair<std::string, std::string>> held_;  // path, text
};

}  // namespace quorvel::platform::shell
