#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

// The field tables that the strict readers (JSON in util/json_strict.hpp, YAML in util/yaml.hpp)
// read records with: a key, whether it is required, how its value is read, an optional second
// spelling. A reader keeps the table's bookkeeping in a FieldMatcher while it walks a record's
// members in file order.
namespace quorvel::util::record_fields {

template <class Node>
struct Field {
  using Reader = std::function<Status(const Node&)>;

  std::string_view key;
  bool required = false;
  Reader read;
  std::string_view alias{};  // a second accepted spelling; repeats are reported under `key`

  Field with_alias(std::string_view other) && {
    alias = other;
    return std::move(*this);
  }
};

// Makes fields: `maker("key", target)` reads the value with the `read_into` overload of the
// target's type (found beside the node type or the target type); `maker("key", reader)` with a
// reader of its own. Whether null is accepted is the type's business.
template <class Node, bool Required>
struct FieldMaker {
  template <class T>
    requires(!std::is_invocable_v<T&, const Node&>)
  Field<Node> operator()(std::string_view key, T& out) const {
    return Field<Node>{key, Required, [&out](const Node& n) { return read_into(n, out); }};
  }
  Field<Node> operator()(std::string_view key, typename Field<Node>::Reader read) const {
    return Field<Node>{key, Required, std::move(read)};
  }
};

template <class Node>
class FieldMatcher {
 public:
  explicit FieldMatcher(std::initializer_list<Field<Node>> fields) : fields_(fields), seen_(fields.size(), false) {}

  // The field a member's key names (by key or alias), marked as seen; null for a key the table
  // does not list. Error: "duplicate field `k`" when it was seen before.
  Result<const Field<Node>*> take(std::string_view key) {
    std::size_t index = 0;
    for (const Field<Node>& f : fields_) {
      if (key == f.key || (!f.alias.empty() && key == f.alias)) {
        if (seen_[index]) return fail("duplicate field `" + std::string(f.key) + "`");
        seen_[index] = true;
        return &f;
      }
      ++index;
    }
    return static_cast<const Field<Node>*>(nullptr);
  }

  // The first required field, in table order, that no member named; or none: "missing field `k`".
  Status check_required() const {
    std::size_t index = 0;
    for (const Field<Node>& f : fields_) {
      if (f.required && !seen_[index]) return fail("missing field `" + std::string(f.key) + "`");
      ++index;
    }
    return ok();
  }

 private:
  std::initializer_list<Field<Node>> fields_;
  std::vector<bool> seen_;
};

// Stores a read value: `read_into(node, out)` overloads are `return assign(out, read_x(node));`.
template <class T>
Status assign(T& out, Result<T> read) {
  if (!read) return fail(std::move(read).error());
  out = std::move(*read);
  return ok();
}

// Items of a sequence read one by one with `read(const Node&, T&)`; `out` changes only when all read.
template <class T, class Items, class F>
Status read_items(const Items& items, std::vector<T>& out, F&& read) {
  std::vector<T> values;
  values.reserve(items.size());
  for (const auto& item : items) {
    T value{};
    QV_TRY(read(item, value));
    values.push_back(std::move(value));
  }
  out = std::move(values);
  return ok();
}

// An optional value: what the node's format counts as null reads as absent, anything else as T
// (with the `read_into` overload of T).
template <class Node, class T>
Status read_optional(const Node& node, std::optional<T>& out) {
  if (node.is_null()) {
    out.reset();
    return ok();
  }
  T value{};
  QV_TRY(read_into(node, value));
  out = std::move(value);
  return ok();
}

}  // namespace quorvel::util::record_fields
