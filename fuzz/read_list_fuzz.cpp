// ReCreatReadVarList with arbitrary descriptor lists under arbitrary
// settings, twice in a row, and then the cyclic requests it built, served
// in rotation: each must be a cyclic read that carries no more than
// maxRegisters registers.
#include "fuzz_support.h"

namespace {

void CheckCyclicRequest(const VarInfo& r, const ComInfo& info) {
  FUZZ_CHECK(r.kind == 0 && r.hostWord0 == 0 && r.hostWord1 == -1);
  FUZZ_CHECK(r.tag == info.ownTag && r.aux1 == 0 && r.aux2 == 0);
  FUZZ_CHECK(r.payload.isEmpty());
  FUZZ_CHECK(r.count <= info.maxRegisters);
  if (info.multiStation != 0) {
    FUZZ_CHECK(r.count >= 1);
    FUZZ_CHECK(r.area >= 0 && r.area <= 255 && r.station >= 0 &&
               r.station <= 255);
  } else {
    FUZZ_CHECK(r.area == 0 && r.station == info.stationNo);
  }
}

void ServeCyclicList(ZUMIK& driver, const ComInfo& info, int entries) {
  for (int i = 0; i < entries + 2 && i < 256; ++i) {
    const ComFrame* frame = driver.ComCommunication();
    CheckFrame(frame);
    if (frame == nullptr) return;
    FUZZ_CHECK(info.maxRegisters >= 1);  // below 1 nothing is requested
    CheckCyclicRequest(frame->request, info);
    QByteArray answer = InstrumentAnswer(frame->frame, 12.5, QByteArray());
    FUZZ_CHECK(
        IsResultCode(driver.DataCom(&answer, answer.size())->resultCode));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput in(data, size);
  ComInfo info{};
  ReadComInfo(in, info);
  info.binaryProtocol = in.U8() % 2;
  LocalRegister local{};
  ZUMIK driver;
  ZUMIK::FlashLocalRegister(0, &local, 0);
  driver.SetComInfo(&info);
  for (int round = 0; round < 2 && !in.Empty(); ++round) {
    const QList<VarDesc> descs = ReadVarDescs(in);
    const int result = driver.ReCreatReadVarList(&descs);
    if (descs.isEmpty() || info.multiStation == 0) FUZZ_CHECK(result == 0);
    FUZZ_CHECK(result >= 0);
    ServeCyclicList(driver, info, result > 0 ? result : descs.size());
  }
  ZUMIK::FlashLocalRegister(0, nullptr, 0);
  return 0;
}
