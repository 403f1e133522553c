/*
 * Checks the base-3 coding of eight-value patterns and the reduction of each code to one canonical
 * code shared by its rotations and reflections. The helpers give an independent reference: one
 * unpacks a code into a pattern, the other tries the sixteen symmetries and keeps the smallest
 * code. ternary_rotate is held to that reference over the whole code range, and later serves as
 * the expected value for the threaded test. The remaining tests cover chosen encodings, the shape
 * of the shared ternary_codes table, refilling it, and its first use from several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "ternary_codes.h"

namespace {

using Pattern = std::vector<int>;

// Canonical codes by brute force over the sixteen symmetries of the octagon.
unsigned brute_force_canonical(const Pattern& p) {
  unsigned best = ~0u;
  for (int mirror = 0; mirror < 2; ++mirror) {
    for (int k = 0; k < 8; ++k) {
      Pattern q(8);
      for (int j = 0; j < 8; ++j) {
        // Unmirrored, position j reads p[(j + k) % 8]; mirrored, it reads the ring backwards, so k
        // = 2 starts at p[5] and goes on to p[4].
        const int i = mirror ? 7 - ((j + k) % 8) : (j + k) % 8;
        q[j] = p[i];
      }
      best = std::min(best, ternary_encode(q));
    }
  }
  return best;
}

// Inverse of ternary_encode for codes up to ternary_code_max: the lowest digit becomes p[0], and
// digits 0, 1, 2 become -1, 0, 1.
Pattern decode(unsigned code) {
  Pattern p(8);
  for (int i = 0; i < 8; ++i) {
    // The cast comes before the subtraction because a zero digit minus one would wrap in unsigned
    // arithmetic.
    p[i] = static_cast<int>(code % 3) - 1;
    code /= 3;
  }
  return p;
}

// Value i adds (value + 1) * 3^i. All zeros give 3280, so raising position 5 to 1 adds 3^5 = 243
// and gives 3523.
TEST(TernaryEncode, DigitOrderAndWeights) {
  EXPECT_EQ(ternary_encode(Pattern(8, -1)), 0u);
  EXPECT_EQ(ternary_encode(Pattern(8, 0)), 3280u);
  EXPECT_EQ(ternary_encode(Pattern(8, 1)), 6560u);
  EXPECT_EQ(ternary_encode({1, 0, 0, 0, 0, 0, 0, 0}), 3281u);
  EXPECT_EQ(ternary_encode({0, 0, 0, 0, 0, 1, 0, 0}), 3523u);
  EXPECT_EQ(ternary_encode({-1, 0, 0, 0, 0, 0, 0, 0}), 3279u);
  // only the first eight values are read
  EXPECT_EQ(ternary_encode({1, 1, 1, 1, 1, 1, 1, 1, 5, 7}), 6560u);
  const unsigned char digits[8] = {2, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(ternary_decode(digits), 2u + 2187u);
}

struct CodeCase {
  Pattern pattern;
  unsigned code;
  int canonical;
};

class MinimizeTernaryCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(MinimizeTernaryCode, EncodesAndCanonicalises) {
  const CodeCase& c = GetParam();
  EXPECT_EQ(ternary_encode(c.pattern), c.code);
  EXPECT_EQ(minimize_ternary_code(c.pattern), c.canonical);
}

// A lone -1 encodes lowest at position 7, where it takes away 2187: 3280 - 2187 = 1093. In the
// last two cases the code leaves 0..6560, by unsigned wrap or as 2186 + 3 * 2187 = 8747, and the
// canonical result is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinimizeTernaryCode,
    ::testing::Values(
        CodeCase{Pattern(8, -1), 0, 0}, CodeCase{Pattern(8, 0), 3280, 3280},
        CodeCase{Pattern(8, 1), 6560, 6560},
        CodeCase{{1, 0, 0, 0, 0, 0, 0, 0}, 3281, 3281},
        CodeCase{{0, 0, 0, 0, 0, 1, 0, 0}, 3523, 3281},
        CodeCase{{-1, 0, 0, 0, 0, 0, 0, 0}, 3279, 1093},
        CodeCase{{0, 0, 0, -1, 0, 0, 0, 0}, 3253, 1093},
        CodeCase{{1, -1, 0, 0, 0, 0, 0, 0}, 3278, 1094},
        CodeCase{{-1, 1, 0, 0, 0, 0, 0, 0}, 3282, 1094},
        CodeCase{{1, -1, 1, -1, 1, -1, 1, -1}, 1640, 1640},
        CodeCase{{1, 1, 1, 1, -1, -1, -1, -1}, 80, 80},
        // values outside -1..1 go through the same arithmetic
        CodeCase{{2, -1, -1, -1, -1, -1, -1, -1}, 3, 1},
        CodeCase{{-2, -1, -1, -1, -1, -1, -1, -1}, 0xFFFFFFFFu, 0},
        CodeCase{{1, 1, 1, 1, 1, 1, 1, 2}, 8747, 0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(TernaryRotate, MatchesBruteForceOnEveryCode) {
  for (unsigned c = 0; c <= ternary_code_max; ++c) {
    ASSERT_EQ(ternary_rotate(c), brute_force_canonical(decode(c))) << c;
  }
}

TEST(TernaryCodesTable, CanonicalClassesHaveTheKnownShape) {
  generate_ternary_codes();
  std::map<int, int> class_size;
  for (unsigned c = 0; c <= ternary_code_max; ++c) {
    // A code is one of its own symmetries, so the minimum cannot exceed it.
    ASSERT_LE(ternary_codes[c], static_cast<int>(c));
    ++class_size[ternary_codes[c]];
  }
  ASSERT_EQ(class_size.size(), 498u);
  std::map<int, int> sizes;
  for (const auto& entry : class_size) {
    EXPECT_EQ(ternary_codes[entry.first], entry.first) << "not its own canonical code";
    ++sizes[entry.second];
  }
  // Maps class size to number of classes. Symmetric patterns have smaller classes, and the sizes
  // account for every code: 3*1 + 3*2 + 12*4 + 147*8 + 333*16 = 6561.
  EXPECT_EQ(sizes, (std::map<int, int>{{1, 3}, {2, 3}, {4, 12}, {8, 147}, {16, 333}}));

  std::vector<int> canonical;
  for (const auto& entry : class_size) canonical.push_back(entry.first);
  EXPECT_EQ(std::vector<int>(canonical.begin(), canonical.begin() + 10),
            (std::vector<int>{0, 1, 2, 4, 5, 8, 10, 11, 13, 14}));
  EXPECT_EQ(std::vector<int>(canonical.end() - 4, canonical.end()),
            (std::vector<int>{4292, 4346, 4373, 6560}));
}

// Rotating or mirroring only reorders the values, so the numbers of 1s and -1s must survive.
TEST(TernaryCodesTable, CanonicalCodeKeepsTheCounts) {
  for (unsigned c = 0; c <= ternary_code_max; ++c) {
    const Pattern p = decode(c);
    const Pattern q = decode(static_cast<unsigned>(minimize_ternary_code(p)));
    EXPECT_EQ(std::count(p.begin(), p.end(), 1), std::count(q.begin(), q.end(), 1));
    EXPECT_EQ(std::count(p.begin(), p.end(), -1), std::count(q.begin(), q.end(), -1));
  }
}

TEST(TernaryCodesTable, SecondFillChangesNothing) {
  generate_ternary_codes();
  const std::vector<int> before(ternary_codes, ternary_codes + ternary_code_max + 1);
  generate_ternary_codes();
  EXPECT_EQ(std::vector<int>(ternary_codes, ternary_codes + ternary_code_max + 1), before);
}

// Each test runs in a process of its own under ctest, so this one sees an
// unfilled table and races many first uses against each other (the point of
// the ThreadSanitizer build).
TEST(TernaryCodesTable, ConcurrentFirstUseIsRaceFree) {
  if (ternary_codes_ready.load()) GTEST_SKIP() << "the table was filled earlier in this process";
  constexpr int threads = 16;
  // Sized before the threads start, so each thread appends only to its own inner vector and the
  // outer one never reallocates.
  std::vector<std::vector<int>> results(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, &results] {
      // The offset t makes threads begin at different codes, and the modulo keeps c + t in range:
      // 6559 + 15 wraps to 13.
      for (unsigned c = 0; c <= ternary_code_max; c += 7) {
        results[t].push_back(minimize_ternary_code(decode((c + t) % (ternary_code_max + 1))));
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t) {
    std::size_t i = 0;
    for (unsigned c = 0; c <= ternary_code_max; c += 7, ++i) {
      const unsigned code = (c + t) % (ternary_code_max + 1);
      ASSERT_EQ(results[t][i], static_cast<int>(ternary_rotate(code)));
    }
  }
}

}  // namespace
