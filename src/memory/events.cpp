/*
 * Holds one shared sink for notices; send_notice calls its own local copy and drops the notice
 * when no sink is set.
 */
#include "memory/events.hpp"

#include "util/shared_value.hpp"

namespace quorvel::memory {

namespace {

util::SharedValue<EventSink> g_notice_sink;

}  // namespace

void set_notice_sink(EventSink sink) {
  (void)g_notice_sink.exchange(std::move(sink));
}

void send_notice(std::string_view event, const nlohmann::json& payload) {
  const EventSink sink = g_notice_sink.get();
  if (sink) sink(event, payload);
}

}  // namespace quorvel::memory
