// The cyclic list turns: after each exchange the entry served goes to the
// end, in short lists and long ones alike, whether the exchange succeeded
// or failed for good.
#include "host_fixture.h"
#include "instrument_model.h"

namespace {

class CyclicRotation : public HostTest,
                       public ::testing::WithParamInterface<int> {};

TEST_P(CyclicRotation, EntriesAreServedInTurnOverSeveralPasses) {
  info.binaryProtocol = 1;
  Register();
  const int n = GetParam();
  for (int i = 0; i < n; ++i) {
    VarInfo v = Request().Start(10 * i).Tag(kOwnTag).Make();
    ASSERT_EQ(lib.AddListReadVar(&v), i + 1);
  }
  InstrumentModel model;
  for (int i = 0; i < 3 * n + 2; ++i) {
    const int start = 10 * (i % n);
    ComFrame* frame = Next();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->request.start, start) << "exchange " << i;
    // Every fifth exchange fails for good (no repeats allowed).
    const Fault fault = i % 5 == 4 ? Fault::kNoAnswer : Fault::kNone;
    QByteArray answer = model.Answer(frame->frame, fault);
    const VarInfo* result = lib.DataCom(&answer, answer.size());
    EXPECT_EQ(result->start, start) << "exchange " << i;
    EXPECT_EQ(result->resultCode, fault == Fault::kNone
                                      ? ZUMIK_RESULT_DONE
                                      : Failed(ZUMIK_FAIL_NO_ANSWER));
  }
}

INSTANTIATE_TEST_SUITE_P(ListLengths, CyclicRotation,
                         ::testing::Values(1, 2, 64, 65, 300));

}  // namespace
