// DataCom with arbitrary answers after arbitrary request set-ups: the
// settings record, up to 16 requests queued by the host, then up to 64
// exchanges. Each answer comes from the input, either raw or as a sound
// instrument gives it (possibly damaged), with the byte count the host
// passes taken from the input now and then.
#include "fuzz_support.h"

namespace {

QByteArray AnswerFromInput(FuzzInput& in, const ComFrame* frame,
                           bool& missing) {
  missing = false;
  switch (in.U8() % 3) {
    case 0:
      return in.LongBytes();
    case 1: {
      if (frame == nullptr) return QByteArray();
      const double value = in.I32() / 10.0;
      const QByteArray registers = in.Bytes();
      return Damage(in, InstrumentAnswer(frame->frame, value, registers));
    }
    default:
      missing = true;  // a host that passes no array at all
      return QByteArray();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput in(data, size);
  ComInfo info{};
  ReadComInfo(in, info);
  LocalRegister local{};
  ZUMIK driver;
  ZUMIK::FlashLocalRegister(0, &local, 0);
  driver.SetComInfo(&info);
  RegisterFuzzCallbacks(driver, true, true);
  const int setups = in.U8() % 17;
  for (int i = 0; i < setups; ++i) ReadAndRunSetupCall(in, driver);

  const VarInfo* result = driver.DataCom(nullptr, 0);
  for (int i = 0; i < 64 && !in.Empty(); ++i) {
    const ComFrame* frame = driver.ComCommunication();
    CheckFrame(frame);
    // The frame is handed out again until its answer has been judged.
    if (frame != nullptr) FUZZ_CHECK(driver.ComCommunication() == frame);
    bool missing;
    QByteArray answer = AnswerFromInput(in, frame, missing);
    int received = answer.size();
    if (in.U8() % 4 == 0) received = in.I32();  // a host that miscounts
    FUZZ_CHECK(driver.DataCom(missing ? nullptr : &answer, received) == result);
    FUZZ_CHECK(IsResultCode(result->resultCode));
    FUZZ_CHECK(result->payload.isEmpty());
  }
  ZUMIK::FlashLocalRegister(0, nullptr, 0);
  return 0;
}
