/*
 * These tests check how answers are split by size: a small one is returned as the reply itself, a
 * large one is held and replaced by a JSON marker naming a path. That path fetches the answer
 * once, and the number held at a time is bounded.
 */
#include "platform/shell/bulk_answers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>

namespace quorvel::platform::shell {
namespace {

std::string held_path(const std::string& reply) {
  auto marker = nlohmann::json::parse(reply);
  EXPECT_EQ(marker.size(), 1u) << reply;
  return marker.at(std::string(BulkAnswers::kMarkerKey)).get<std::string>();
}

TEST(BulkAnswers, SmallAnswersGoInTheReplyLargeOnesAreHeldForOneFetch) {
  BulkAnswers answers;
  const std::string small(BulkAnswers::kInlineLimit - 1, 'x');
  EXPECT_EQ(answers.reply_for(small), small);
  EXPECT_EQ(answers.held(), 0u);

  // The quotes make this a valid JSON string and bring it to two bytes over the limit.
  const std::string large = "\"" + std::string(BulkAnswers::kInlineLimit, 'y') + "\"";
  const std::string path = held_path(answers.reply_for(large));
  EXPECT_TRUE(std::regex_match(path, std::regex("/__answers/[0-9a-f]{32}"))) << path;
  EXPECT_EQ(answers.take("/__answers/00000000000000000000000000000000"), std::nullopt);
  EXPECT_EQ(answers.take(path), large);
  EXPECT_EQ(answers.take(path), std::nullopt) << "handed out once";
}

TEST(BulkAnswers, NamesAreFreshAndTheOldestUnfetchedAnswerGoesFirst) {
  BulkAnswers answers;
  std::vector<std::string> paths;
  // The padding takes each answer over the inline limit, and the leading index tells them apart.
  // One more than the limit is stored, so answer 0 is pushed out and the last starts with
  // `kHeldLimit`.
  for (std::size_t i = 0; i < BulkAnswers::kHeldLimit + 1; ++i)
    paths.push_back(held_path(answers.reply_for(std::to_string(i) + std::string(BulkAnswers::kInlineLimit, ' '))));
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  EXPECT_EQ(answers.held(), BulkAnswers::kHeldLimit);
  EXPECT_EQ(answers.take(paths.front()), std::nullopt);
  auto last = answers.take(paths.back());
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->starts_with(std::to_string(BulkAnswers::kHeldLimit) + " "));
}

}  // namespace
}  // namespace quorvel::platform::shell
