#pragma once

// The prompt texts are stored exactly as the agents read them, with "{}" marking the next
// argument and "{0}", "{1}", ... a numbered one. Filling is a single pass over the template, so
// braces inside an argument (a conflict message, a task body) are copied as they are, and any
// other brace in the template ("{task-id}") stays literal text.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::agents {

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

// Lines of a text split at "\n"; a "\r" before a "\n" goes with it; a text that ends with "\n"
// has no empty last line.
std::vector<std::string_view> prompt_lines(std::string_view text);

// Joins texts with a separator.
std::string join_texts(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace quorvel::agents
