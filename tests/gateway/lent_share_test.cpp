// The tools' share of the line: a burst of kBurstSeconds' worth, then the
// share of the time that passes; a request that took more line time than
// the bucket held is waited out before the next goes.
#include "lent_share.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

TEST(LentShare, ABurstThenTheShareOfTheTimeThatPasses) {
  LentShare share(10);  // at most a second of line time at once
  EXPECT_TRUE(share.Allows(0));
  share.Take(0.6, 0);
  EXPECT_TRUE(share.Allows(0));
  share.Take(1.2, 0);  // a request of a silent station: 0.8 s in debt
  EXPECT_FALSE(share.Allows(7.9));
  EXPECT_TRUE(share.Allows(8.01));
  // Idle for long, the bucket holds its burst and no more.
  EXPECT_TRUE(share.Allows(1000));
  share.Take(1.0, 1000);
  EXPECT_TRUE(share.Allows(1000));
  share.Take(0.01, 1000);
  EXPECT_FALSE(share.Allows(1000));
}

}  // namespace
}  // namespace gateway
