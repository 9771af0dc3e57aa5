// How much of the line the tools may take: a bucket of line time that
// fills at the configured share of the time that passes and holds at most
// kBurstSeconds' worth. A request may go while the bucket is not in debt;
// the line time its exchanges took is taken out, into debt when it took
// more, which the next request waits out.
#ifndef ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LENT_SHARE_H
#define ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LENT_SHARE_H

namespace gateway {

class LentShare {
 public:
  // Of the time that passes, the share the bucket fills with: at 10 %, a
  // burst of a second of line time, then 100 ms a second.
  static constexpr double kBurstSeconds = 10;

  explicit LentShare(int percent) : share_(percent / 100.0) {}
  bool Allows(double now);
  void Take(double seconds, double now);

 private:
  void Fill(double now);

  double share_;
  double balance_ = 0;
  double at_ = -1;  // of the last fill; -1: full
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTPUTS_LEND_LENT_SHARE_H
