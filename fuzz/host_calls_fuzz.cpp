// The calls of a host in arbitrary order with arbitrary arguments: every
// export, also before the settings record is given, with records switched
// or changed between calls, callbacks and the local register given,
// replaced or taken away. Up to 48 calls per input.
#include "fuzz_support.h"

namespace {

// The input byte modulo kCount picks one of the 13 calls by position. The enum Call in
// make_seeds.cpp repeats these numbers, so a new or moved entry has to change there as well.
enum class HostCall : std::uint8_t {
  kSetComInfo,
  kChangeComInfo,
  kRegistCallBackFuncIntf,
  kFlashLocalRegister,
  kAddListReadVar,
  kReCreatReadVarList,
  kAddListOnceReadVar,
  kAddListWriteVar,
  kSetRegisterData,
  kGetRegisterData,
  kComCommunication,
  kDataCom,
  kExchange,
  kCount
};

// records and local stand before driver, so they are destroyed after it and the pointers given to
// the driver stay valid for its whole life. current repeats the last pointer passed to SetComInfo,
// null included.
struct Host {
  ComInfo records[2] = {};
  LocalRegister local = {};
  ZUMIK driver;
  ComInfo* current = nullptr;
};

// Changes one field in place, without a new SetComInfo, as a host does that writes to its own
// record. With no record set, nothing is read from the input.
void ChangeComInfo(FuzzInput& in, Host& host) {
  if (host.current == nullptr) return;
  int* fields = reinterpret_cast<int*>(host.current);
  fields[in.U8() % (sizeof(ComInfo) / sizeof(int))] = in.I32();
}

void GetRegisterData(FuzzInput& in, ZUMIK& driver) {
  const int area = in.I32();
  const QString text = in.Text();
  const int station = in.I32();
  QByteArray data = in.Bytes();
  const QByteArray before = data;
  const int count = in.Count();
  const int done = driver.GetRegisterData(area, &text, station, &data, count);
  FUZZ_CHECK(done == 0 || done == 1);
  // Bytes beyond the values delivered stay as they were.
  const int delivered =
      done == 1 && area == 0 && count >= 2 ? 4 * (count / 2) : 0;
  // Two registers make one four-byte value: count 5 in area 0 delivers 4 * (5 / 2) = 8 bytes. A
  // refused call, another area or a count below 2 must leave data untouched.
  if (delivered == 0) FUZZ_CHECK(data == before);
  FUZZ_CHECK(data.size() >= delivered);
  // mid past the end is empty, so an array of 3 bytes that receives 8 must end up exactly 8 long.
  FUZZ_CHECK(data.mid(delivered) == before.mid(delivered));
}

void Exchange(FuzzInput& in, ZUMIK& driver, bool damaged) {
  const ComFrame* frame = driver.ComCommunication();
  CheckFrame(frame);
  QByteArray answer;
  // The value and register bytes are read only when there is a frame, so the input an exchange
  // uses up depends on the driver's state.
  if (frame != nullptr) {
    const double value = in.I32() / 10.0;
    answer = InstrumentAnswer(frame->frame, value, in.Bytes());
  }
  if (damaged) answer = Damage(in, answer);
  const VarInfo* result = driver.DataCom(&answer, answer.size());
  FUZZ_CHECK(IsResultCode(result->resultCode));
}

void RunCall(FuzzInput& in, Host& host) {
  ZUMIK& driver = host.driver;
  switch (HostCall(in.U8() % int(HostCall::kCount))) {
    case HostCall::kSetComInfo: {
      const int which = in.U8() % 3;
      host.current = which < 2 ? &host.records[which] : nullptr;
      // The record is filled before the driver is given it. If it is already the current one, its
      // fields change under the driver first.
      if (host.current != nullptr) ReadComInfo(in, *host.current);
      driver.SetComInfo(host.current);
      break;
    }
    case HostCall::kChangeComInfo:
      ChangeComInfo(in, host);
      break;
    case HostCall::kRegistCallBackFuncIntf: {
      const int which = in.U8();
      // Bit 0 asks for the once-read callback and bit 1 for the notice, so 3 registers both and 0
      // neither.
      RegisterFuzzCallbacks(driver, which & 1, which & 2);
      break;
    }
    case HostCall::kFlashLocalRegister:
      ZUMIK::FlashLocalRegister(in.I32(), in.U8() % 2 ? &host.local : nullptr,
                                in.I32());
      break;
    case HostCall::kAddListReadVar: {
      const VarInfo v = ReadVarInfo(in);
      driver.AddListReadVar(&v);
      break;
    }
    case HostCall::kReCreatReadVarList: {
      const QList<VarDesc> descs = ReadVarDescs(in);
      driver.ReCreatReadVarList(&descs);
      break;
    }
    case HostCall::kAddListOnceReadVar: {
      VarInfo v = ReadVarInfo(in);
      driver.AddListOnceReadVar(&v, in.I32());
      break;
    }
    case HostCall::kAddListWriteVar: {
      const VarInfo v = ReadVarInfo(in);
      driver.AddListWriteVar(&v, in.I32());
      break;
    }
    case HostCall::kSetRegisterData: {
      const VarInfo v = ReadVarInfo(in);
      driver.SetRegisterData(&v.name, v.area, &v.addressText, v.station,
                             &v.payload, v.count, v.hostWord0, v.hostWord1);
      break;
    }
    case HostCall::kGetRegisterData:
      GetRegisterData(in, driver);
      break;
    case HostCall::kComCommunication:
      CheckFrame(driver.ComCommunication());
      break;
    case HostCall::kDataCom: {
      QByteArray answer = in.LongBytes();
      // The byte count is independent of the answer's length, and no frame need have been fetched.
      // DataCom has to return a record here even before any SetComInfo.
      FUZZ_CHECK(IsResultCode(driver.DataCom(&answer, in.I32())->resultCode));
      break;
    }
    case HostCall::kExchange:
      Exchange(in, driver, in.U8() % 2);
      break;
    case HostCall::kCount:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzInput in(data, size);
  {
    Host host;  // a freshly loaded library: no record, callback or block
    // The local register is set through a static function rather than on one driver, so it is
    // cleared to start every input from the same state.
    ZUMIK::FlashLocalRegister(0, nullptr, 0);
    for (int i = 0; i < 48 && !in.Empty(); ++i) RunCall(in, host);
  }
  // Host::local is gone by now; this drops the pointer the last call may have left before the next
  // input runs in the same process.
  ZUMIK::FlashLocalRegister(0, nullptr, 0);
  return 0;
}
