#include "observability/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace quorvel::observability::log {
namespace {

struct FilterCase {
  const char* spec;
  Level level;
  const char* target;
  bool enabled;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << '"' << c.spec << "\" " << level_name(c.level) << ' ' << c.target;
}

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, DecidesByMostSpecificDirective) {
  const auto& c = GetParam();
  auto filter = Filter::parse(c.spec);
  ASSERT_TRUE(filter) << c.spec;
  EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.spec << " / " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Log, FilterTable,
    ::testing::Values(FilterCase{"debug", Level::Debug, "quorvel::config", true},
                      FilterCase{"debug", Level::Trace, "quorvel::config", false},
                      FilterCase{"warn", Level::Info, "quorvel", false},
                      FilterCase{"warn", Level::Error, "anything", true},
                      FilterCase{"info,quorvel::config=trace", Level::Trace, "quorvel::config::io", true},
                      FilterCase{"info,quorvel::config=trace", Level::Trace, "quorvel::configx", false},
                      FilterCase{"info,quorvel::config=trace", Level::Debug, "quorvel::tasks", false},
                      // Only target directives: everything else is off.
                      FilterCase{"quorvel::pty=debug", Level::Debug, "quorvel::pty", true},
                      FilterCase{"quorvel::pty=debug", Level::Error, "quorvel::tasks", false},
                      FilterCase{"info,quorvel=off", Level::Error, "quorvel::tasks", false},
                      FilterCase{"info,quorvel=warn,quorvel::tasks=debug", Level::Debug, "quorvel::tasks", true},
                      FilterCase{"info,quorvel=warn,quorvel::tasks=debug", Level::Info, "quorvel::config", false},
                      FilterCase{" WARN , quorvel::x = DEBUG ", Level::Debug, "quorvel::x", true},
                      FilterCase{"trace,quorvel::x=info,quorvel::x=error", Level::Warn, "quorvel::x", false},
                      FilterCase{"error,", Level::Error, "quorvel", true}));

TEST(Log, MalformedDirectivesDoNotParse) {
  for (const char* spec : {"verbose", "quorvel::x=loud", "=info", "a=b=c", "", " , ", "info,quorvel::x", "info,a b=warn"})
    EXPECT_FALSE(Filter::parse(spec)) << '"' << spec << '"';
}

struct DefaultCase {
  Level level;
  const char* target;
  bool enabled;
};

TEST(Log, DefaultFilterSilencesTheShellAndWatchLayers) {
  Filter f = Filter::defaults();
  for (const auto& c : {DefaultCase{Level::Info, "quorvel::tasks", true}, DefaultCase{Level::Debug, "quorvel::tasks", false},
                        DefaultCase{Level::Error, "quorvel::platform::shell::gtk", false},
                        DefaultCase{Level::Error, "quorvel::platform::fswatch", false},
                        DefaultCase{Level::Info, "quorvel::platform::http_client", false},
                        DefaultCase{Level::Warn, "quorvel::platform::http_client", true},
                        DefaultCase{Level::Info, "quorvel::watcher", true}})
    EXPECT_EQ(f.enabled(c.level, c.target), c.enabled) << c.target;
}

TEST(Log, EnvironmentFilterFallsBackToDefaults) {
  ::setenv("QUORVEL_LOG", "quorvel::tasks=trace", 1);
  EXPECT_TRUE(filter_from_env().enabled(Level::Trace, "quorvel::tasks"));
  EXPECT_FALSE(filter_from_env().enabled(Level::Error, "quorvel::config"));

  for (const char* bad : {"nonsense", "info,\xff=debug", ""}) {
    ::setenv("QUORVEL_LOG", bad, 1);
    Filter f = filter_from_env();
    EXPECT_TRUE(f.enabled(Level::Info, "quorvel::config")) << bad;
    EXPECT_FALSE(f.enabled(Level::Debug, "quorvel::config")) << bad;
  }
  ::unsetenv("QUORVEL_LOG");
  EXPECT_TRUE(filter_from_env().enabled(Level::Info, "quorvel::config"));
  EXPECT_FALSE(filter_from_env().enabled(Level::Warn, "quorvel::platform::shell"));
}

std::vector<std::string> lines_of(Pipeline& p, Level level, std::string_view target, std::string_view message,
                                  const Fields& fields = {}) {
  std::vector<std::string> lines;
  p.writer = [&](std::string_view line) { lines.emplace_back(line); };
  emit(p, level, target, message, fields);
  p.writer = nullptr;
  return lines;
}

TEST(Log, NoColorSetToANonEmptyValueTurnsColourOff) {
  struct Case {
    const char* value;  // nullptr: unset
    bool colour;
  };
  for (const auto& c : {Case{nullptr, true}, Case{"", true}, Case{"1", false}, Case{"yes", false}}) {
    if (c.value) {
      ::setenv("NO_COLOR", c.value, 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    Pipeline p;
    p.colour = colour_from_env();
    auto lines = lines_of(p, Level::Warn, "quorvel::tasks", "Failed to add to recent projects");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("\x1b[") != std::string::npos, c.colour) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("NO_COLOR");
}

TEST(Log, LineCarriesLevelTargetMessageAndFieldsOnOneLine) {
  Pipeline p;
  p.colour = false;
  auto lines = lines_of(p, Level::Warn, "quorvel::tasks", "Failed to add to recent projects",
                        {{"error", "disk full\nsecond line"}, {"attempt", 2}, {"retry", true}});
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_NE(line.find(" WARN quorvel::tasks: Failed to add to recent projects"), std::string::npos) << line;
  EXPECT_NE(line.find(R"(error="disk full\nsecond line")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"(attempt="2")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"(retry="true")"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // RFC 3339 UTC time stamp first.
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], 'T');
  EXPECT_NE(line.find("Z "), std::string::npos);
}

// A message can quote a value someone committed (a task's stage model, say): the line shows it
// and stays one line.
TEST(Log, AMessageIsShownNotActedOnByTheTerminal) {
  Pipeline p;
  p.colour = false;
  auto lines = lines_of(p, Level::Warn, "quorvel::agent", "unknown model `\x1b]0;owned\x07\nnext` dropped");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("quorvel::agent: unknown model `?]0;owned??next` dropped"), std::string::npos) << lines[0];
  for (char c : lines[0]) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << lines[0];
}

TEST(Log, RejectedRecordsWriteNothing) {
  Pipeline p;
  p.filter = *Filter::parse("warn");
  EXPECT_TRUE(lines_of(p, Level::Info, "quorvel::tasks", "quiet").empty());
  EXPECT_EQ(lines_of(p, Level::Error, "quorvel::tasks", "loud").size(), 1u);
}

TEST(Log, OpenSpansPrefixTheLinesOfTheirThread) {
  Pipeline p;
  p.colour = false;
  {
    Span outer(Level::Info, "quorvel::project", "repo.open");
    Span inner(Level::Info, "quorvel::pty", "stage.spawn", {{"stage", "design"}});
    auto lines = lines_of(p, Level::Info, "quorvel::pty", "started");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"(repo.open:stage.spawn{stage="design"}: quorvel::pty: started)"), std::string::npos)
        << lines[0];
  }
  auto after = lines_of(p, Level::Info, "quorvel::pty", "done");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].find("repo.open"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::observability::log
