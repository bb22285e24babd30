#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quorvel {

// Errors are values: a result or the human-readable error text shown to the builder or an agent.
template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

inline Status ok() { return {}; }

}  // namespace quorvel

// Early return of a failure, the one way a function hands on an error it does not change. Works
// in any function that returns a Result<T>, a Status or another std::expected<_, std::string>.
//
//   QV_TRY(write_state_json(dir, record));              // a failed Status ends the function
//   QV_TRY_ASSIGN(auto dir, existing_task_dir(id, state));  // `dir` is the value itself
//   QV_TRY_ASSIGN(record, read_state_json(dir));        // or assigned to an existing variable
//
// QV_TRY_ASSIGN expands to several statements: write it as a statement of its own, inside braces
// where it depends on a condition.
#define QV_TRY(expr)                                                        \
  do {                                                                      \
    if (auto&& qv_try_result_ = (expr); !qv_try_result_)                    \
      return ::quorvel::fail(std::move(qv_try_result_).error());            \
  } while (0)

#define QV_TRY_CONCAT_INNER_(a, b) a##b
#define QV_TRY_CONCAT_(a, b) QV_TRY_CONCAT_INNER_(a, b)
#define QV_TRY_ASSIGN(target, expr) QV_TRY_ASSIGN_IMPL_(QV_TRY_CONCAT_(qv_try_value_, __LINE__), target, expr)
#define QV_TRY_ASSIGN_IMPL_(tmp, target, expr)                              \
  auto&& tmp = (expr);                                                      \
  if (!tmp) return ::quorvel::fail(std::move(tmp).error());                 \
  target = std::move(*tmp)
