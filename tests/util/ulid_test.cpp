/*
 * Checks the shape, validation, ordering and uniqueness of generated ULIDs. Format tests compare
 * against a spelled-out alphabet as well as is_ulid, while the ordering test depends on the system
 * clock moving forward.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "util/ulid.hpp"

using namespace quorvel::util;

TEST(Ulid, HasTwentySixCrockfordCharacters) {
  // Crockford's base 32 leaves out I, L, O and U.
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_ulid();
    ASSERT_EQ(id.size(), 26u);
    for (char c : id) EXPECT_NE(alphabet.find(c), std::string::npos) << id;
    EXPECT_LE(id[0], '7');  // 128 bits: the first digit carries three
    EXPECT_TRUE(is_ulid(id));
  }
  const std::string lower = new_ulid_lower();
  EXPECT_EQ(lower.size(), 26u);
  for (char c : lower) EXPECT_FALSE(c >= 'A' && c <= 'Z') << lower;
  EXPECT_TRUE(is_ulid(lower));
}

TEST(Ulid, RecognisesOnlyWellFormedIds) {
  EXPECT_TRUE(is_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV"));
  EXPECT_TRUE(is_ulid("01arz3ndektsv4rrffq69g5fav"));
  EXPECT_FALSE(is_ulid("01ARZ3NDEKTSV4RRFFQ69G5FA"));    // 25 characters
  EXPECT_FALSE(is_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAU"));   // U is not in the alphabet
  EXPECT_FALSE(is_ulid("81ARZ3NDEKTSV4RRFFQ69G5FAV"));   // beyond 128 bits
}

TEST(Ulid, SortsByCreationTimeAcrossMilliseconds) {
  // Waiting for the clock to reach the next millisecond makes the order certain.
  auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  };
  std::string previous = new_ulid();
  for (int i = 0; i < 5; ++i) {
    const auto start = ms();
    // Spins until the clock is at least two milliseconds past `start`. The previous id was made no
    // later than `start`, so the next one gets a strictly larger time part.
    while (ms() <= start + std::chrono::milliseconds{1}) {
    }
    const std::string next = new_ulid();
    EXPECT_LT(previous, next);
    EXPECT_LT(previous.substr(0, 10), next.substr(0, 10));  // the time part alone
    previous = next;
  }
}

TEST(Ulid, IdsAreUnique) {
  std::set<std::string> ids;
  // The set drops repeats, so its size equals the number of ids made only if all differ.
  for (int i = 0; i < 20000; ++i) ids.insert(new_ulid());
  EXPECT_EQ(ids.size(), 20000u);
}
