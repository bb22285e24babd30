/*
 * Pins the built-in version string, so raising the version means changing this test.
 */
#include <gtest/gtest.h>

#include "build_info.hpp"

TEST(BuildInfo, VersionIsTheReleaseVersion) { EXPECT_STREQ(quorvel::build_info::version, "0.9.2"); }
