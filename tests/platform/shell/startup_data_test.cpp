/*
 * Checks how startup data is placed in a page as a JSON script block and read back. The helper
 * cuts the page at the block's tags as a browser would, so each test can check both the data and
 * the HTML left after it.
 */
#include <gtest/gtest.h>

#include "platform/shell/protocol.hpp"

namespace quorvel::platform::shell::protocol {
namespace {

using nlohmann::json;

// The JSON between the block's tags, and what follows the block.
std::pair<std::string, std::string> block_of(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"quorvel-startup\">";
  std::size_t at = html.find(open);
  EXPECT_NE(at, std::string::npos) << html;
  // EXPECT does not stop the helper, so it returns here before a missing position is used in the
  // sums below.
  if (at == std::string::npos) return {};
  std::size_t start = at + open.size();
  std::size_t end = html.find("</script>", start);
  // The first closing tag ends the block, and 9 is the length of that tag.
  return {html.substr(start, end - start), html.substr(end + 9)};
}

TEST(StartupData, GoesFirstIntoTheHeadAndReadsBackAsTheSameData) {
  const json data = {{"gpu", false},
                     {"answers", {{"get_initial_path", nullptr}, {"get_recent_projects", json::array({{{"name", "a<b"}}})}}}};
  const std::string page = "<!doctype html><html><head><title>t</title></head><body></body></html>";
  const std::string html = with_startup_data(page, data);
  EXPECT_TRUE(html.starts_with("<!doctype html><html><head><script type=\"application/json\" id=\"quorvel-startup\">"));
  auto [text, rest] = block_of(html);
  EXPECT_EQ(json::parse(text), data);
  EXPECT_EQ(rest, "<title>t</title></head><body></body></html>");
}

TEST(StartupData, NoTextInTheDataCanEndTheBlockOrOpenAnother) {
  for (std::string hostile : {"</script><script>alert(1)</script>", "<!--<script>", "</SCRIPT >", "\u2028<"}) {
    const std::string html = with_startup_data("<head></head>", json{{"path", hostile}});
    auto [text, rest] = block_of(html);
    EXPECT_EQ(text.find('<'), std::string::npos) << hostile;
    EXPECT_EQ(json::parse(text)["path"], hostile);
    EXPECT_EQ(rest, "</head>");
  }
}

TEST(StartupData, APageWithoutAHeadGetsTheBlockFirst) {
  EXPECT_TRUE(with_startup_data("<p>x</p>", json::object()).starts_with("<script type=\"application/json\""));
}

}  // namespace
}  // namespace quorvel::platform::shell::protocol
