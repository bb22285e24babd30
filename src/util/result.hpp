#pragma once

#include <expected>
#include <string>

namespace quorvel {

// Errors are values: a result or the human-readable error text shown to the builder or an agent.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

inline Status ok() { return {}; }

}  // namespace quorvel
