#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/event_queue.hpp"

namespace quorvel::platform::shell {
// Named, not anonymous: the unity build of the tests puts several files in one unit.
namespace event_queue_testing {

constexpr EventLimits kSmall{100, 1000, FloodKeep{10, 100}};

QueuedEvent output_of(const std::string& session, const std::string& bytes) {
  return QueuedEvent{true, "pty:output", session, bytes};
}

QueuedEvent plain_event(const std::string& script) { return QueuedEvent{false, "x", {}, script}; }

// Every session's bytes, in the order the page gets them, and the non-output scripts.
struct Seen {
  std::map<std::string, std::string> output;
  std::vector<std::string> order;  // "<session>" per output event, "=<script>" per other event
};

Seen drain(EventQueue& queue, std::size_t batch_bytes) {
  Seen seen;
  while (!queue.empty()) {
    auto batch = queue.take_batch(batch_bytes);
    EXPECT_FALSE(batch.empty());
    for (auto& e : batch) {
      if (e.output) {
        seen.output[e.session_id] += e.text;
        seen.order.push_back(e.session_id);
      } else {
        seen.order.push_back("=" + e.text);
      }
    }
  }
  return seen;
}

TEST(EventQueue, OutputThatWaitsTogetherGoesAsFewEventsInOrder) {
  struct Case {
    const char* name;
    std::vector<QueuedEvent> pushed;
    std::vector<std::string> order;
  } cases[] = {
      {"one session's reads become one event", {output_of("a", "12345"), output_of("a", "678"), output_of("a", "9")}, {"a"}},
      {"up to the size of an event, then a new one",
       {output_of("a", std::string(60, 'x')), output_of("a", std::string(60, 'y')), output_of("a", "z")},
       {"a", "a"}},
      {"two sessions that interleave keep their order",
       {output_of("a", "1"), output_of("b", "2"), output_of("a", "3"), output_of("a", "4")},
       {"a", "b", "a"}},
      {"another event between reads is kept between them",
       {output_of("a", "1"), plain_event("exit"), output_of("a", "2")},
       {"a", "=exit", "a"}},
  };
  for (auto& c : cases) {
    EventQueue queue(kSmall);
    std::map<std::string, std::string> sent;
    for (auto& e : c.pushed) {
      if (e.output) sent[e.session_id] += e.text;
      queue.push(e);
    }
    auto seen = drain(queue, 1 << 20);
    EXPECT_EQ(seen.order, c.order) << c.name;
    EXPECT_EQ(seen.output, sent) << c.name;
  }
}

TEST(EventQueue, ABatchTakesAtLeastOneEventAndAboutTheSizeAskedFor) {
  EventQueue queue(kSmall);
  for (int i = 0; i < 5; ++i) queue.push(plain_event(std::string(40, static_cast<char>('a' + i))));
  queue.push(plain_event(std::string(500, 'z')));
  EXPECT_EQ(queue.take_batch(100).size(), 2u);  // 40 + 40; a third would pass 100
  EXPECT_EQ(queue.take_batch(100).size(), 2u);
  EXPECT_EQ(queue.take_batch(100).size(), 1u);
  auto big = queue.take_batch(100);  // larger than a batch: still sent, alone
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].text.size(), 500u);
  EXPECT_TRUE(queue.empty());
}

TEST(EventQueue, OutputThatDoesNotFitWholeFillsTheRestOfABatch) {
  // A small event, then output larger than the room left: as much of the output as fits goes
  // along, the rest in the next batch; another kind of event is never split.
  std::string output;
  for (int i = 0; output.size() < 100 * 1024; ++i) output += std::to_string(i) + " ";
  EventQueue queue(EventLimits{1 << 20, 1 << 20, FloodKeep{10, 100}});
  queue.push(plain_event(std::string(40, 'p')));
  queue.push(output_of("a", output));
  queue.push(plain_event(std::string(100 * 1024, 'q')));
  auto first = queue.take_batch(64 * 1024);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[1].output);
  std::size_t bytes = 0;
  for (auto& e : first) bytes += e.size();
  EXPECT_LE(bytes, 64u * 1024);
  EXPECT_GE(bytes, 60u * 1024);
  auto rest = drain(queue, 64 * 1024);
  EXPECT_EQ(first[1].text + rest.output["a"], output);
  EXPECT_EQ(rest.order.back(), "=" + std::string(100 * 1024, 'q'));
}

std::string flood_lines(int from, int to, const std::string& before = "") {
  std::string out;
  for (int i = from; i < to; ++i) out += before + "line " + std::to_string(i) + " of a flood\r\n";
  return out;
}

TEST(EventQueue, AFloodOfPlainOutputThatWaitsIsCutToWhatThePageKeeps) {
  EventQueue queue(kSmall);
  queue.push(plain_event("started"));
  const std::string flood = flood_lines(0, 400);
  for (std::size_t at = 0; at < flood.size(); at += 37) queue.push(output_of("a", flood.substr(at, 37)));
  auto seen = drain(queue, 1 << 20);
  const std::string& got = seen.output["a"];
  EXPECT_LT(got.size(), flood.size() / 2);
  EXPECT_EQ(seen.order.front(), "=started");
  // What is left is the flood's end, whole, after a line end.
  ASSERT_TRUE(got.starts_with("\r\n")) << got.substr(0, 40);
  EXPECT_TRUE(flood.ends_with(got.substr(2)));
  EXPECT_GE(std::count(got.begin(), got.end(), '\n'), 1 + 10);
}

// The most output of the session that waits at once while the page takes nothing.
std::size_t most_waiting(EventQueue& queue, const std::string& flood, std::size_t read) {
  std::size_t most = 0;
  for (std::size_t at = 0; at < flood.size(); at += read) {
    queue.push(output_of("a", flood.substr(at, read)));
    std::size_t waiting = 0;
    EventQueue copy = queue;
    for (auto& e : copy.take_all()) waiting += e.text.size();
    most = std::max(most, waiting);
  }
  return most;
}

TEST(EventQueue, AWaitingFloodIsCutAsSoonAsItHoldsMoreThanThePageKeeps) {
  // Looked at every 50 bytes, cut once a head of 100 bytes can go.
  constexpr EventLimits limits{100, 50, FloodKeep{10, 100}};
  EventQueue queue(limits);
  const std::string flood = flood_lines(0, 400);
  const std::size_t line = flood_lines(399, 400).size();
  // A cut leaves the lines the page keeps, the line it falls in and the head not worth cutting;
  // then it waits for one more step.
  EXPECT_LE(most_waiting(queue, flood, 37), 11 * line + 100 + 50 + 2 * 37);
  EXPECT_TRUE(flood.ends_with(drain(queue, 1 << 20).output["a"].substr(2)));
}

TEST(EventQueue, WhatWaitsIsCutOnceMoreWhenThePageTakesIt) {
  // Looked at every 100 bytes as it comes; a head of 50 is worth cutting.
  constexpr EventLimits limits{100, 100, FloodKeep{10, 50}};
  EventQueue queue(limits);
  // 60 lines come at once and are cut to the last ten (about 200 bytes); three more (60 bytes)
  // are less than a step, but a head worth cutting: the page's taking them has them looked at.
  queue.push(output_of("a", flood_lines(0, 60)));
  for (int i = 60; i < 63; ++i) queue.push(output_of("a", flood_lines(i, i + 1)));
  EXPECT_EQ(drain(queue, 1 << 20).output["a"], "\r\n" + flood_lines(53, 63));
}

TEST(EventQueue, OfAFloodThePageWaitsForItsWidgetsLinesAndLittleMore) {
  // A coloured 88-byte line as a build log prints it, read 4 KiB at a time, 2.5 MB in all.
  std::string flood;
  for (int i = 0; flood.size() < 2'500'000; ++i)
    flood += "\x1b[32m" + std::to_string(10'000'000 + i) + "\x1b[0m the quick brown fox jumps over the lazy dog 0123456789 abcdefghijklm\r\n";
  EventQueue queue(kPageEventLimits);
  const std::size_t kept = kPageEventLimits.page_keeps.lines * 90;
  // Never more than those lines and half a megabyte: a flood the page cannot keep up with costs it
  // about what it keeps, not megabytes more.
  EXPECT_LE(most_waiting(queue, flood, 4096), kept + 512 * 1024 + 4096);
  const std::string got = drain(queue, 1 << 20).output["a"];
  EXPECT_TRUE(flood.ends_with(got.substr(got.find("\r\n") + 2)));
  EXPECT_GE(std::count(got.begin(), got.end(), '\n'), kPageEventLimits.page_keeps.lines);
}

TEST(EventQueue, AFloodThatMovesTheCursorOrIsTakenInTimeIsNeverCut) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t batch_every;  // the page takes a batch after this many reads (0: never meanwhile)
  } cases[] = {
      {"a cursor move early in the flood", flood_lines(0, 5) + "\x1b[2;1H" + flood_lines(5, 400), 0},
      {"a screen switch in the flood", "\x1b[?1049h" + flood_lines(0, 400), 0},
      {"a page that keeps up", flood_lines(0, 400), 3},
  };
  for (auto& c : cases) {
    EventQueue queue(kSmall);
    std::string got;
    int reads = 0;
    for (std::size_t at = 0; at < c.text.size(); at += 37) {
      queue.push(output_of("a", c.text.substr(at, 37)));
      if (c.batch_every && ++reads % c.batch_every == 0)
        for (auto& e : queue.take_batch(1 << 20)) got += e.text;
    }
    got += drain(queue, 1 << 20).output["a"];
    EXPECT_EQ(got, c.text) << c.name;
  }
}

TEST(EventQueue, HeldOutputGoesFirstSplitToTheEventSize) {
  EventQueue queue(kSmall);
  queue.push(output_of("a", "later"));
  std::vector<QueuedEvent> held;
  for (auto& part : queue.split_output(output_of("a", std::string(250, 'h')))) held.push_back(std::move(part));
  held.push_back(plain_event("held"));
  ASSERT_EQ(held.size(), 4u);
  queue.put_first(std::move(held));
  auto seen = drain(queue, 1);
  EXPECT_EQ(seen.order, (std::vector<std::string>{"a", "a", "a", "=held", "a"}));
  EXPECT_EQ(seen.output["a"], std::string(250, 'h') + "later");
}

}  // namespace event_queue_testing
}  // namespace quorvel::platform::shell
