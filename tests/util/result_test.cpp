/*
 * Checks that QV_TRY and QV_TRY_ASSIGN leave the enclosing function with the first failure's
 * message and otherwise let it go on, using helpers that succeed or fail on request.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/result.hpp"

namespace quorvel {
namespace {

Status check(bool good) { return good ? ok() : fail("bad check"); }
Result<int> number(bool good) { return good ? Result<int>(7) : fail("no number"); }

Result<int> twice(bool check_good, bool number_good) {
  QV_TRY(check(check_good));
  // The target may be a new declaration, as here, or an existing variable, as in assign_existing.
  QV_TRY_ASSIGN(const int n, number(number_good));
  return 2 * n;
}

Status assign_existing(bool good, int& out) {
  int value = 0;
  QV_TRY_ASSIGN(value, number(good));
  out = value;
  return ok();
}

TEST(ResultTry, ReturnsTheFirstFailureOrGoesOn) {
  EXPECT_EQ(twice(true, true), 14);
  EXPECT_EQ(twice(false, true).error(), "bad check");
  EXPECT_EQ(twice(true, false).error(), "no number");
  int out = 0;
  EXPECT_TRUE(assign_existing(true, out));
  EXPECT_EQ(out, 7);
  EXPECT_EQ(assign_existing(false, out).error(), "no number");
}

}  // namespace
}  // namespace quorvel
