/*
 * Checks sim::Station on its own, without frames or a simulator. AdvanceTo moves the station to an
 * absolute time in seconds, after which the tests read the process value and output it has worked
 * out. Parameters and the registers of area 0 are two views of the same values, so a write through
 * one must show in the other. The last test also covers the five-character text form of a value.
 */
#include "station.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using sim::Station;

// Ten minutes in half seconds: the process value settles at the setpoint
// without overshooting it by more than the noise, and the output stays in
// 0 to 100.
TEST(Station, ProcessValueLagsTowardsTheSetpointAndStaysBounded) {
  for (double setpoint : {0.0, 5.0, 350.0, 99999.0}) {
    SCOPED_TRACE(setpoint);
    Station s(1, 9);
    const double start = s.Parameter(sim::kProcessValue);
    ASSERT_TRUE(s.SetParameter(sim::kSetpoint, setpoint));
    // With a start of 20 and a setpoint of 5, the value may run from 4.5 to 20.5.
    const double low = std::min(start, setpoint) - 0.5;
    const double high = std::max(start, setpoint) + 0.5;
    for (int i = 1; i <= 1200; ++i) {
      s.AdvanceTo(i * 0.5);
      const double pv = s.Parameter(sim::kProcessValue);
      // The tighter bound applies: at setpoint 0 low is -0.5, but the value may not pass kValueMin
      // either.
      ASSERT_GE(pv, std::max(low, sim::kValueMin)) << "at " << i * 0.5 << " s";
      ASSERT_LE(pv, std::min(high, sim::kValueMax)) << "at " << i * 0.5 << " s";
      const double op = s.Parameter(sim::kOutput);
      ASSERT_GE(op, 0.0);
      ASSERT_LE(op, 100.0);
    }
    EXPECT_NEAR(s.Parameter(sim::kProcessValue), setpoint, 0.5);
  }
}

TEST(Station, OutputFollowsTheError) {
  Station s(1, 1);
  // The process value can be set directly, which gives a known error of 80 to start from.
  s.SetParameter(sim::kProcessValue, 10);
  s.SetParameter(sim::kSetpoint, 90);
  s.AdvanceTo(5);
  EXPECT_GT(s.Parameter(sim::kOutput), 95.0);  // far below: full output
  s.SetParameter(sim::kSetpoint, 0);
  s.AdvanceTo(600);
  EXPECT_LT(s.Parameter(sim::kOutput), 60.0);  // settled: error near 0
}

TEST(Station, OtherParametersStayPutAndWritesAreClamped) {
  Station s(2, 1);
  // Index 45 is the last parameter, so the end of the table is covered too.
  const double high = s.Parameter(4), low = s.Parameter(5),
               t8 = s.Parameter(45);
  s.AdvanceTo(1e6);  // a long quiet spell is crossed at once
  EXPECT_EQ(s.Parameter(4), high);
  EXPECT_EQ(s.Parameter(5), low);
  EXPECT_EQ(s.Parameter(45), t8);
  EXPECT_NEAR(s.Parameter(sim::kProcessValue), s.Parameter(sim::kSetpoint),
              0.5);

  // Out-of-range values are pulled to the nearest limit, whereas a bad index, below, is refused
  // with false.
  s.SetParameter(4, -5);
  EXPECT_EQ(s.Parameter(4), 0.0);
  s.SetParameter(4, 1e7);
  EXPECT_EQ(s.Parameter(4), 99999.0);
  // NaN compares false with both limits, yet it must end up as 0 and not be kept.
  s.SetParameter(4, std::nan(""));
  EXPECT_EQ(s.Parameter(4), 0.0);
  EXPECT_FALSE(s.SetParameter(46, 1));
  EXPECT_FALSE(s.SetParameter(-1, 1));
}

TEST(Station, NoiseRepeatsForASeed) {
  Station a(1, 5), b(1, 5), c(1, 6);
  for (int i = 1; i <= 50; ++i) {
    // All three take the same time steps, so the seed is the only difference between a and c.
    a.AdvanceTo(i * 0.3);
    b.AdvanceTo(i * 0.3);
    c.AdvanceTo(i * 0.3);
  }
  EXPECT_EQ(a.Parameter(0), b.Parameter(0));
  EXPECT_NE(a.Parameter(0), c.Parameter(0));
}

TEST(Station, RegistersMirrorTheParameters) {
  Station s(1, 1);
  EXPECT_EQ(s.Register(0, 2), sim::SingleBytes(float(s.Parameter(2))));
  // 1.0f is 0x3F800000, sent lowest byte first. The length is given because the literal begins
  // with zero bytes.
  EXPECT_EQ(sim::SingleBytes(1.0f), std::string("\x00\x00\x80\x3F", 4));
  s.SetRegister(0, 2, sim::SingleBytes(12.5f));
  EXPECT_EQ(s.Parameter(2), 12.5);
  // Area 1 and addresses from 46 on are plain storage.
  EXPECT_EQ(s.Register(1, 2), std::string(4, '\0'));
  // A write shorter than four bytes fills the address from its first byte and leaves the rest
  // zero.
  s.SetRegister(1, 2, "\x01\x02");
  EXPECT_EQ(s.Register(1, 2), std::string("\x01\x02\x00\x00", 4));
  s.SetRegister(0, 46, "abcd");
  EXPECT_EQ(s.Register(0, 46), "abcd");
  EXPECT_EQ(s.Parameter(2), 12.5);
}

}  // namespace

namespace {

// A station below zero keeps negative values; the field an answer carries
// shows them with the sign directly before the digits, in five characters.
TEST(Station, BelowZeroRunsNegativeAndPrintsTheSign) {
  Station cold(3, 1, true);
  EXPECT_EQ(cold.Parameter(sim::kSetpoint), -35.0);
  for (int i = 1; i <= 600; ++i) cold.AdvanceTo(i * 0.5);
  EXPECT_NEAR(cold.Parameter(sim::kProcessValue), -35.0, 0.5);
  // Clamping still counts as success, so true does not mean the value was stored as given.
  EXPECT_TRUE(cold.SetParameter(sim::kSetpoint, -20000));
  EXPECT_EQ(cold.Parameter(sim::kSetpoint), sim::kValueMinBelowZero);
  Station warm(3, 1);
  EXPECT_TRUE(warm.SetParameter(sim::kSetpoint, -5));
  EXPECT_EQ(warm.Parameter(sim::kSetpoint), 0.0);

  // The decimal goes when it no longer fits: -99.9 takes all five characters, -100.0 would need
  // six and becomes " -100". Below -9999 the field stays at "-9999", which is why the parsed value
  // is compared with the larger of the two.
  const struct {
    double value;
    const char* field;
  } rows[] = {{-1.5, " -1.5"},   {-12.5, "-12.5"}, {-99.9, "-99.9"},
              {-100.0, " -100"}, {-9999, "-9999"}, {-20000, "-9999"},
              {12.5, " 12.5"},   {1234.0, " 1234"}};
  for (const auto& row : rows) {
    EXPECT_EQ(instrument::FormatValueField(row.value), row.field) << row.value;
    EXPECT_EQ(instrument::ParseValueField(row.field),
              std::max(row.value, -9999.0));
  }
}

}  // namespace
