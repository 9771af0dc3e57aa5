/*
 * Both calls refill first, so the balance is current before it is read or charged.
 */
#include "lent_share.h"

#include <algorithm>

namespace gateway {

void LentShare::Fill(double now) {
  const double most = share_ * kBurstSeconds;
  // At 10 %, a debt of 0.5 s clears after 5 s.
  balance_ = at_ < 0 ? most : std::min(most, balance_ + (now - at_) * share_);
  at_ = now;
}

bool LentShare::Allows(double now) {
  Fill(now);
  return balance_ >= 0;
}

void LentShare::Take(double seconds, double now) {
  Fill(now);
  balance_ -= seconds;
}

}  // namespace gateway
