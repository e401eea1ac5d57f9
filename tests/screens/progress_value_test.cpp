// SPDX-License-Identifier: MIT
// The arithmetic of the progress display against an exact reference.
//
// The reference below follows the definition word for word on exact
// fractions: the quotient C / count and the product with pass are each
// rounded to 40 significant bits by finding the power of two 2^e with
// 2^39 <= x * 2^e < 2^40 through comparisons, rounding x * 2^e to the nearest
// integer (halves up) and dividing by 2^e again; the result is the nearest
// integer to the product, halves up. It shares nothing with the product code,
// which works on significands and bit lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>

#include "screens/progress.h"

namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr Uint128 kUint128Max = ~static_cast<Uint128>(0);

Uint128 CheckedMul(Uint128 a, Uint128 b) {
  if (a != 0 && b > kUint128Max / a)
    throw std::overflow_error("reference overflows 128 bits");
  return a * b;
}

Uint128 Gcd(Uint128 a, Uint128 b) {
  while (b != 0) {
    a %= b;
    std::swap(a, b);
  }
  return a;
}

// A non-negative fraction in lowest terms.
struct Rational {
  Uint128 num = 0;
  Uint128 den = 1;

  static Rational Of(Uint128 n, Uint128 d) {
    const Uint128 g = Gcd(n, d);
    return {n / g, d / g};
  }
};

Rational operator*(Rational a, Rational b) {
  const Uint128 g1 = Gcd(a.num, b.den);
  const Uint128 g2 = Gcd(b.num, a.den);
  if (a.num == 0 || b.num == 0)
    return {0, 1};
  return Rational::Of(CheckedMul(a.num / g1, b.num / g2), CheckedMul(a.den / g2, b.den / g1));
}

Rational operator/(Rational a, Rational b) {
  return a * Rational{b.den, b.num};
}

bool operator<(Rational a, Rational b) {
  return CheckedMul(a.num, b.den) < CheckedMul(b.num, a.den);
}

Rational PowerOfTwo(int e) {
  if (e >= 0)
    return {static_cast<Uint128>(1) << e, 1};
  return {1, static_cast<Uint128>(1) << -e};
}

// The integer nearest to x; an exact half goes up.
Uint128 RoundHalfUp(Rational x) {
  const Uint128 whole = x.num / x.den;
  const Rational fraction = Rational::Of(x.num % x.den, x.den);
  return fraction < Rational{1, 2} ? whole : whole + 1;
}

// x rounded to the given number of significant bits. REQUIRES: 0 < x < 2^bits.
Rational RoundToSignificantBits(Rational x, int bits) {
  // The smallest e >= 0 with x * 2^e >= 2^(bits - 1), that is
  // num * 2^e >= 2^(bits - 1) * den; then x * 2^e < 2^bits holds too.
  const Uint128 low = CheckedMul(x.den, static_cast<Uint128>(1) << (bits - 1));
  int e = 0;
  Uint128 scaled_num = x.num;
  while (scaled_num < low) {
    scaled_num = CheckedMul(scaled_num, 2);
    ++e;
  }
  if (!(scaled_num < CheckedMul(low, 2)))
    throw std::domain_error("x must lie below 2^bits");
  const Rational rounded{RoundHalfUp(Rational::Of(scaled_num, x.den)), 1};
  return rounded * PowerOfTwo(-e);
}

uint32_t ReferenceValue(uint32_t c, uint32_t pass, uint32_t count, int bits = 40) {
  const Rational q = RoundToSignificantBits(Rational::Of(c, 1) / Rational::Of(count, 1), bits);
  const Rational p = RoundToSignificantBits(Rational::Of(pass, 1) * q, bits);
  return static_cast<uint32_t>(RoundHalfUp(p));
}

// C x pass / count exactly, as twice the value: a whole number and whether a
// remainder is left. An odd doubled whole with no remainder is an exact half.
struct ExactValue {
  uint64_t twice_floor;
  bool has_remainder;

  bool is_half() const { return !has_remainder && twice_floor % 2 == 1; }
  // The nearest integer, halves up.
  uint64_t rounded() const { return (twice_floor + 1) / 2; }
};

ExactValue Exact(uint32_t c, uint32_t pass, uint32_t count) {
  const Uint128 twice = 2 * static_cast<Uint128>(c) * pass;
  return {static_cast<uint64_t>(twice / count), twice % count != 0};
}

constexpr uint32_t kScales[] = {kPercentScale, kBarSteps};

// What every pass of one count must satisfy; counts the exact halves that
// went down and up.
struct HalfTally {
  int down = 0;
  int up = 0;
};

void CheckAllPasses(uint32_t count, bool nearest_when_not_half, HalfTally& tally) {
  for (const uint32_t c : kScales) {
    uint32_t previous = 0;
    for (uint32_t pass = 1; pass <= count; ++pass) {
      const uint32_t value = ProgressValue(c, pass, count);
      ASSERT_EQ(value, ReferenceValue(c, pass, count))
          << "C " << c << ", pass " << pass << " of " << count;
      // Neither display ever shrinks from one pass to the next.
      ASSERT_GE(value, previous) << "C " << c << ", pass " << pass << " of " << count;
      previous = value;
      const ExactValue exact = Exact(c, pass, count);
      if (exact.is_half()) {
        ++(value == exact.rounded() ? tally.up : tally.down);
      } else if (nearest_when_not_half) {
        ASSERT_EQ(value, exact.rounded()) << "C " << c << ", pass " << pass << " of " << count;
      }
    }
    EXPECT_EQ(previous, c) << "last pass of " << count;
  }
}

struct TieCase {
  uint32_t c, pass, count;
  uint32_t shown;    // with 40 significant bits
  uint32_t with_53;  // the same steps with 53 significant bits
};

// Exact halves, where the roundings decide the neighbour. The first three
// land where 53-bit floating point would not.
// clang-format off
constexpr TieCase kTies[] = {
    {.c = 100, .pass = 15,  .count = 24,  .shown = 62,  .with_53 = 63},
    {.c = 100, .pass = 145, .count = 232, .shown = 63,  .with_53 = 62},
    {.c = 41,  .pass = 71,  .count = 142, .shown = 20,  .with_53 = 21},
    {.c = 100, .pass = 1,   .count = 8,   .shown = 13,  .with_53 = 13},
    {.c = 41,  .pass = 1,   .count = 2,   .shown = 21,  .with_53 = 21},
    {.c = 100, .pass = 199, .count = 200, .shown = 100, .with_53 = 100},
    {.c = 41,  .pass = 1,   .count = 82,  .shown = 1,   .with_53 = 1},
};
// clang-format on

TEST(ProgressValueTest, ExactHalvesLandWhereTheFortyBitRoundingPutsThem) {
  for (const TieCase& tie : kTies) {
    SCOPED_TRACE(testing::Message()
                 << "C " << tie.c << ", pass " << tie.pass << " of " << tie.count);
    EXPECT_TRUE(Exact(tie.c, tie.pass, tie.count).is_half());
    EXPECT_EQ(ProgressValue(tie.c, tie.pass, tie.count), tie.shown);
    EXPECT_EQ(ReferenceValue(tie.c, tie.pass, tie.count), tie.shown);
    // The reference is sensitive to the width it rounds to.
    EXPECT_EQ(ReferenceValue(tie.c, tie.pass, tie.count, 53), tie.with_53);
  }
}

TEST(ProgressValueTest, EveryPassOfTheCountsUpTo300) {
  HalfTally tally;
  for (uint32_t count = 1; count <= 300; ++count) {
    CheckAllPasses(count, /*nearest_when_not_half=*/true, tally);
    if (HasFatalFailure())
      return;
  }
  // Both outcomes of an exact half occur, so the comparison covers both.
  EXPECT_GT(tally.down, 0);
  EXPECT_GT(tally.up, 0);
}

TEST(ProgressValueTest, EveryPassOfLargeCounts) {
  HalfTally tally;
  for (const uint32_t count : {65535u, 65536u, 100000u}) {
    CheckAllPasses(count, /*nearest_when_not_half=*/count <= 65535, tally);
    if (HasFatalFailure())
      return;
  }
}

TEST(ProgressValueTest, SampledPairsUpToTheLargest32BitCount) {
  std::mt19937_64 random(0x5EED2024);
  constexpr int kSamples = 200000;
  for (int i = 0; i < kSamples; ++i) {
    // Counts spread over every magnitude, from 1 to 4294967295.
    const int bits = std::uniform_int_distribution<int>(1, 32)(random);
    const uint64_t top = (uint64_t{1} << bits) - 1;
    const auto count = static_cast<uint32_t>(
        std::uniform_int_distribution<uint64_t>(std::max<uint64_t>(1, top / 2 + 1), top)(random));
    const auto pass =
        static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(1, count)(random));
    for (const uint32_t c : kScales) {
      const uint32_t value = ProgressValue(c, pass, count);
      ASSERT_EQ(value, ReferenceValue(c, pass, count))
          << "C " << c << ", pass " << pass << " of " << count;
      // Never more than one off the exact value's nearest integer.
      const uint64_t nearest = Exact(c, pass, count).rounded();
      ASSERT_LE(value, nearest + 1);
      ASSERT_GE(value + uint64_t{1}, nearest);
      ASSERT_EQ(ProgressValue(c, count, count), c) << "last pass of " << count;
    }
  }
}

TEST(ProgressValueTest, TheLargestCount) {
  constexpr uint32_t kCount = 4294967295u;
  for (const uint32_t pass : {1u, 2u, 42949673u, kCount / 2, kCount / 2 + 1, kCount - 1, kCount}) {
    for (const uint32_t c : kScales) {
      EXPECT_EQ(ProgressValue(c, pass, kCount), ReferenceValue(c, pass, kCount))
          << "C " << c << ", pass " << pass;
    }
  }
  EXPECT_EQ(ProgressValue(kPercentScale, 1, kCount), 0u);
  EXPECT_EQ(ProgressValue(kPercentScale, kCount - 1, kCount), 100u);
  EXPECT_EQ(ProgressValue(kBarSteps, kCount, kCount), 41u);
}

}  // namespace
