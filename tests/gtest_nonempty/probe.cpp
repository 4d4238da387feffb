// A GoogleTest program with one test of each outcome, for the test of
// scripts/gtest_nonempty.sh to select from.  Not a test of its own: its
// failing test fails on purpose.
#include <gtest/gtest.h>

TEST(Probe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(Probe, Skips) { GTEST_SKIP() << "skips on purpose"; }

TEST(ProbeFails, Fails) { EXPECT_EQ(1 + 1, 3) << "fails on purpose"; }
