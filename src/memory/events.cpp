#include "memory/events.hpp"

#include <mutex>

namespace quorvel::memory {

namespace {

std::mutex g_notice_mutex;
EventSink g_notice_sink;

}  // namespace

void set_notice_sink(EventSink sink) {
  std::lock_guard lock(g_notice_mutex);
  g_notice_sink = std::move(sink);
}

void send_notice(std::string_view event, const nlohmann::json& payload) {
  EventSink sink;
  {
    std::lock_guard lock(g_notice_mutex);
    sink = g_notice_sink;
  }
  if (sink) sink(event, payload);
}

}  // namespace quorvel::memory
