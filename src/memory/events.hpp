#pragma once

// How project memory tells the page that something happened: the caller hands in a sink (the
// application's event emitter); an empty sink means no page is there and nothing is sent.

#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

namespace quorvel::memory {

using EventSink = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The sink for notices that arise deep inside file work no caller passes a sink to (a metadata
// file that had to be copied aside). Set once at start-up; empty until then.
void set_notice_sink(EventSink sink);
void send_notice(std::string_view event, const nlohmann::json& payload);

}  // namespace quorvel::memory
