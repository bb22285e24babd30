#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/flood_cut.hpp"

namespace quorvel::platform::shell {
namespace {

constexpr FloodKeep kKeep{10, 100};

std::string lines(int from, int to, const std::string& before = "", const std::string& end = "\r\n") {
  std::string out;
  for (int i = from; i < to; ++i) out += before + "line " + std::to_string(i) + " of the flood" + end;
  return out;
}

TEST(FloodCut, KeepsTheLinesAskedForAfterACutAtALineStart) {
  const std::string text = lines(0, 200);
  auto cut = cut_flood(text, kKeep);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->starts_with("\r\nline ")) << cut->substr(0, 40);
  const std::string tail = cut->substr(2);
  EXPECT_TRUE(text.ends_with(tail));
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 10);
  // However short the lines, nothing but them is kept: the widget shows lines, not bytes.
  std::string short_lines;
  for (int i = 0; i < 200; ++i) short_lines += std::to_string(i % 10) + "\r\n";
  auto short_cut = cut_flood(short_lines, kKeep);
  ASSERT_TRUE(short_cut);
  EXPECT_EQ(*short_cut, "\r\n" + short_lines.substr(short_lines.size() - 30));
}

TEST(FloodCut, CarriesTheStyleInForceAcrossTheCut) {
  // The head ends in bold green after a reset and a red that the reset undid.
  std::string text = "\x1b[31mred\r\n\x1b[0m\x1b[1m\x1b[32m" + lines(0, 100) + lines(100, 200, "\x1b[1m");
  auto cut = cut_flood(text, kKeep);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->starts_with("\x1b[0m\x1b[1m\x1b[32m\x1b[1m\x1b[1m")) << cut->substr(0, 30);
  EXPECT_EQ(cut->find("\x1b[31m"), std::string::npos);
}

TEST(FloodCut, LeavesAloneWhatMayNotOrNeedNotBeCut) {
  const std::string flood = lines(0, 200);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"too short to keep what must stay", lines(0, 5)},
      {"fewer lines than must stay", std::string(5000, 'x') + "\r\n" + lines(0, 9)},
      {"a head below the least worth cutting", lines(0, 14)},
      {"a cursor move in the head", "\x1b[2J\x1b[H" + flood},
      {"a title in the head", "\x1b]0;title\x07" + flood},
      {"a bell in the head", "\a" + flood},
      {"a C1 control in the head", "\xc2\x9b" + flood},
      {"line feeds without carriage returns", lines(0, 200, "", "\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(cut_flood(c.text, kKeep)) << c.name;
  // Text beyond ASCII and colours in the head do not stop a cut.
  EXPECT_TRUE(cut_flood("\xe2\x94\x80\xc3\xa9\t\b\x1b[38;5;208m" + flood, kKeep));
}

// The text found over parts and cut as `find_flood_cut` says; none when it finds no cut.
std::optional<std::string> cut_over(const std::vector<std::string>& parts, const FloodKeep& keep) {
  std::vector<std::string_view> views(parts.begin(), parts.end());
  auto cut = find_flood_cut(views, keep);
  if (!cut) return std::nullopt;
  std::string out = cut->prefix + parts[cut->part].substr(cut->offset);
  for (std::size_t i = cut->part + 1; i < parts.size(); ++i) out += parts[i];
  return out;
}

TEST(FloodCut, AFloodInPartsIsCutAsTheWholeTextWouldBe) {
  // Coloured lines: parts of one byte split every colour change and every CR LF; other sizes
  // put the boundaries elsewhere in each line.
  const std::string coloured = lines(0, 60, "\x1b[1;32m");
  const std::string styled = "\x1b[31mred\r\n\x1b[0m\x1b[1m" + coloured;
  const std::string not_plain = "\x1b[2J" + coloured;
  for (const std::string* text : {&coloured, &styled, &not_plain}) {
    const auto whole = cut_flood(*text, kKeep);
    for (std::size_t size : {1u, 2u, 3u, 7u, 23u, 24u, 25u, 100u, 1000u, 4096u}) {
      std::vector<std::string> parts;
      for (std::size_t at = 0; at < text->size(); at += size) parts.push_back(text->substr(at, size));
      parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(parts.size() / 2), std::string());  // an empty part changes nothing
      EXPECT_EQ(cut_over(parts, kKeep), whole) << "parts of " << size << " bytes";
    }
  }
}

}  // namespace
}  // namespace quorvel::platform::shell
