#pragma once

// What a chat agent is started with: its system prompt (the built-in "chat" prompt), its kick-off
// prompt (the chat id, the project profile and the project memory, or only the chat id when a
// conversation is resumed) and the tools it is refused (editing, shell, the task workflow and
// orchestration; insights, titles and backlog proposals stay open to it).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::agents::chats {

// Longest profile or memory text, in characters, that enters a chat's first prompt.
inline constexpr std::size_t kChatSectionCharLimit = 16000;

// The text when it has at most 16,000 characters (Unicode scalar values); else its first 16,000
// followed by "\n\n... (truncated, see {source_label} for full content)".
std::string truncate_with_marker(std::string_view text, std::string_view source_label);

// "## Agent Instructions\n{instructions}".
std::string chat_system_prompt(std::string_view instructions);

enum class ChatStart { New, Resumed };

// A new chat: the chat-session block, the profile section, the memory section and the closing
// line, joined by empty lines. A resumed chat: only the resumed block. Files that are missing or
// unreadable count as empty.
std::string chat_kickoff_prompt(const std::filesystem::path& repo, std::string_view chat_id, ChatStart start);

// The 49 "--disallowedTools" entries of a chat agent, in order.
std::vector<std::string> chat_disallowed_tools();

}  // namespace quorvel::agents::chats
