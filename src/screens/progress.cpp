// SPDX-License-Identifier: MIT
// The progress display of the sort passes and its arithmetic.
//
// The percentage and the bar length are C x pass / count worked out the way
// a 40-bit-significand binary floating point unit would: the quotient C /
// count rounded to 40 significant bits, the product with pass rounded again,
// then to an integer; every rounding to nearest with ties away from zero. At
// an exact half the two earlier roundings decide which neighbour shows (count
// 24, pass 15 shows 62%), so the arithmetic is done exactly, on integers: a
// value is a significand m and a scale e standing for m / 2^e. No wider
// floating type may stand in for it: rounding to 53 bits and then to 40 rounds
// twice and lands on the other neighbour at those ties.
#include "screens/progress.h"

#include "base/cp437.h"
#include "base/report_text.h"

namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr int kSignificantBits = 40;

constexpr Cp437Text kMessageLabel{u8"SORTIERE MESSAGE EINTRÄGE (DISK):"};
constexpr Cp437Text kFileLabel{u8"SORTIERE FILE EINTRÄGE (DISK)   :"};
constexpr Cp437Text kBarCharacter{u8"▒"};
static_assert(kMessageLabel.size == 33 && kFileLabel.size == 33);
static_assert(kBarCharacter.size == 1);

constexpr int BitLength(Uint128 x) {
  int length = 0;
  while (x != 0) {
    ++length;
    x >>= 1;
  }
  return length;
}

constexpr Uint128 Power2(int exponent) {
  return static_cast<Uint128>(1) << exponent;
}

constexpr uint32_t ExactProgressValue(uint32_t c, uint32_t pass, uint32_t count) {
  if (count == 0) {
    return 0;
  }

  // q = C / count: pick the scale that gives the quotient 40 bits. With C of
  // a bits and count of b bits, C x 2^(40 - a + b) / count lies between 2^39
  // and 2^41, so at most one step back is needed.
  int scale = kSignificantBits - BitLength(c) + BitLength(count);
  Uint128 numerator = static_cast<Uint128>(c) << scale;
  Uint128 q = numerator / count;
  if (BitLength(q) > kSignificantBits) {
    --scale;
    numerator >>= 1;
    q = numerator / count;
  }
  // Half up: the remainder is at least half the divisor. (An exact half
  // cannot arise here, as C / count is then a short binary fraction, but the
  // rule is the same for every rounding.)
  if (2 * (numerator % count) >= count) {
    ++q;
  }

  // p = pass x q: the exact product, cut back to 40 bits if it is longer.
  Uint128 p = static_cast<Uint128>(pass) * q;
  const int excess = BitLength(p) - kSignificantBits;
  if (excess > 0) {
    const Uint128 dropped = p & (Power2(excess) - 1);
    p >>= excess;
    if (dropped >= Power2(excess - 1)) {
      ++p;
    }
    scale -= excess;
  }

  // The nearest integer, halves up. The scale is still positive: C < 2^32
  // keeps p below 2^32 while its significand has 40 bits.
  return static_cast<uint32_t>((p + Power2(scale - 1)) >> scale);
}

// The cases where the 40-bit rounding decides the neighbour.
static_assert(ExactProgressValue(100, 15, 24) == 62);
static_assert(ExactProgressValue(100, 145, 232) == 63);
static_assert(ExactProgressValue(41, 71, 142) == 20);
static_assert(ExactProgressValue(100, 1, 8) == 13);
static_assert(ExactProgressValue(41, 1, 2) == 21);

}  // namespace

constexpr ProgressLayout kProgressLayout[2] = {
    {
        .label = kMessageLabel,
        .label_column = 2,
        .label_row = 16,
        .box_column = 35,
        .box_top_row = 15,
        .box_middle_row = 16,
        .box_bottom_row = 17,
        .percent_column = 56,
        .percent_row = 14,
        .bar_row = 16,
    },
    {
        .label = kFileLabel,
        .label_column = 2,
        .label_row = 20,
        .box_column = 35,
        .box_top_row = 19,
        .box_middle_row = 20,
        .box_bottom_row = 21,
        .percent_column = 56,
        .percent_row = 18,
        .bar_row = 20,
    },
};

uint32_t ProgressValue(uint32_t c, uint32_t pass, uint32_t count) {
  return ExactProgressValue(c, pass, count);
}

void ShowPassProgress(Platform& platform, ProgressBox box, uint32_t pass, uint32_t count) {
  const ProgressLayout& layout = kProgressLayout[static_cast<std::size_t>(box)];

  platform.MoveCursor(layout.percent_column, layout.percent_row);
  // At most 100, so the signed number form holds it.
  platform.WriteText(static_cast<int32_t>(ProgressValue(kPercentScale, pass, count)));
  platform.WriteText("%");

  // Every cell of the bar again, each through its own cursor move.
  const uint32_t t = ProgressValue(kBarSteps, pass, count);
  for (uint32_t k = 0; k <= t; ++k) {
    platform.MoveCursor(kBarColumn + static_cast<int>(k), layout.bar_row);
    platform.WriteText(kBarCharacter);
  }
}

void ReportPassProgress(Platform& platform, ProgressBox box, uint32_t pass, uint32_t count) {
  const ProgressLayout& layout = kProgressLayout[static_cast<std::size_t>(box)];
  ReportText line;
  line.Add(layout.label).Add(" ").Add(ProgressValue(kPercentScale, pass, count)).Add("%");
  platform.ReportLine(ReportStream::kOutput, line.view());
}
