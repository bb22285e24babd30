#pragma once

// The properties every usage event of the program carries (installation and moment), and the
// rule for what of an event's properties may leave the machine.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "util/time.hpp"

namespace quorvel::telemetry::properties {

// The ISO 8601 week of `t`'s UTC date: "2026-W05" (the week-numbering year can differ from the
// calendar year in the first and last days of a year).
std::string iso_week(util::SysTime t);

// The operating system's release (`uname -r`, trimmed); "unknown" when it cannot be had.
std::string os_version();

// tier, audience, platform, app_version, os_version, arch, cohort_week, is_first_launch_session.
nlohmann::json canonical(bool first_launch, util::SysTime now, const std::string& os_version);

// Adds each canonical key the caller did not set; what the caller set stays, null included.
void add_missing(nlohmann::json& properties, const nlohmann::json& canonical);

// Identifiers become hashes and personal texts are withheld, in place, through nested objects
// and arrays: the text value of a key ending in "_id" (not one beginning with "$", the service's
// own) is replaced by `hash_identifier`; a text that holds a home-directory path, an e-mail
// address, or more than 500 bytes becomes "[scrubbed]".
void make_shareable(nlohmann::json& properties);

// A stable pseudonym for an identifier: the first 16 bytes of its SHA-256, in hex.
std::string hash_identifier(std::string_view identifier);

}  // namespace quorvel::telemetry::properties
