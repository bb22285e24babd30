#pragma once

// Task ids and the clock of the task records.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace quorvel::tasks {

// "task-{slug}-{12 chars}": the first 8 and the last 4 characters of a new lower-case ULID, so
// later ids carry a larger time part.
std::string generate_task_id_v2(std::string_view slug);

// Non-empty and only a-z, 0-9 and "-": "Task ID must not be empty" / "Invalid task ID: {id}".
// Keeps ids that come from the page or an agent from reaching the file system as paths.
Status validate_task_id(std::string_view id);

// A task's folder is named by its id, and every action addresses the task through that name. A
// state.json whose `id` is another name (a task folder copied or committed under a second name)
// is no task of this folder: showing it would show the other task's id, and acting on it would
// reach the other task's folder. Error: "Task not found: state.json in {dir} names task {id}".
Status check_state_id_names_folder(const std::filesystem::path& task_dir, std::string_view state_id);

// The current UTC time as "%Y-%m-%dT%H:%M:%SZ" (fixed width, so text order is time order).
std::string now_timestamp();
// The same form for whole seconds since 1970-01-01T00:00:00Z (a negative count is taken as 0).
std::string timestamp_from_unix_seconds(std::int64_t seconds);

// An event's time: its `timestamp` when that is a string; none when `timestamp` holds anything
// else; the string `ts` when there is no `timestamp`.
std::optional<std::string> event_timestamp(const nlohmann::json& event);

}  // namespace quorvel::tasks
