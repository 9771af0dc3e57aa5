/*
 * Loads one library by path, configures it and runs exchanges against the instrument model.
 * BenchHost owns the loaded library and the records handed to it; ExchangeScenario only refers to
 * a BenchHost, which therefore has to outlive it. An exchange queues a write if there is one,
 * takes the next frame from the library, picks the prepared answer and hands it back. Failures
 * travel as strings, empty for success, to be tested before anything is measured.
 */
#include "bench_host.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "instrument.h"

namespace {

constexpr int kOwnTag = 7;
constexpr int kWriteAddress = 5;

void IgnoreOnceRead(int, int, int, int) {}
void IgnoreNotice(QList<VarInfo>*, int, int) {}

// The explicit length keeps zero bytes inside a frame; a conversion through a C string would end
// at the first one.
QByteArray ToQt(const instrument::Bytes& b) {
  return QByteArray(b.data(), int(b.size()));
}

instrument::Bytes FromQt(const QByteArray& b) {
  return instrument::Bytes(b.constData(), std::size_t(b.size()));
}

int RegisterCount(ExchangeKind kind) {
  return kind == ExchangeKind::kBinaryRead100 ? 100 : 2;
}

bool IsBinary(ExchangeKind kind) {
  return kind == ExchangeKind::kBinaryRead2 ||
         kind == ExchangeKind::kBinaryRead100;
}

// The value the instrument holds for a parameter or a register pair.
float InstrumentValue(int index) { return 12.5f + float(index); }

}  // namespace

std::vector<LibraryVariant> LibraryVariants() {
  const char* current = std::getenv("ZUMIK_BENCH_LIBRARY");
  const std::string path =
      current != nullptr && *current != '\0' ? current : ZUMIK_LIBRARY_PATH;
  const char* baseline = std::getenv("ZUMIK_BENCH_BASELINE");
  if (baseline == nullptr || *baseline == '\0') return {{"", path}};
  // The report pairs figures by exactly these two labels, so a renamed one would drop out of the
  // comparison.
  return {{"baseline", baseline}, {"current", path}};
}

std::string BenchName(const LibraryVariant& variant, const std::string& name) {
  return variant.label.empty() ? name : variant.label + "/" + name;
}

BenchHost::BenchHost(const std::string& path) : path_(path) {
  error_ = lib.Load(path_.c_str());
  if (error_.empty()) Configure(false, false, 10);
}

BenchHost::~BenchHost() {
  if (lib.handle != nullptr) lib.Unload(path_.c_str());
}

void BenchHost::Configure(bool multiStation, bool binary, int maxRegisters,
                          int writeMode) {
  info = ComInfo{};
  info.maxRegisters = maxRegisters;
  info.stationNo = 1;
  info.retryLimit = 2;
  info.multiStation = multiStation ? 1 : 0;
  info.binaryProtocol = binary ? 1 : 0;
  info.ownTag = kOwnTag;
  info.writeMode = writeMode;
  lib.SetComInfo(&info);
  lib.RegistCallBackFuncIntf(&IgnoreOnceRead, &IgnoreNotice);
  lib.FlashLocalRegister(0, &local, 0);
}

const char* KindName(ExchangeKind kind) {
  switch (kind) {
    case ExchangeKind::kAsciiPoll:
      return "ascii_poll";
    case ExchangeKind::kAsciiWrite:
      return "ascii_write";
    case ExchangeKind::kBinaryRead2:
      return "binary_read_2";
    case ExchangeKind::kBinaryRead100:
      return "binary_read_100";
  }
  return "?";
}

int WireBytes(ExchangeKind kind) {
  switch (kind) {
    case ExchangeKind::kAsciiPoll:
      return int(instrument::kPollFrameSize) + 10;
    case ExchangeKind::kAsciiWrite:
      return int(instrument::kWriteFrameSize) + 1;
    case ExchangeKind::kBinaryRead2:
    case ExchangeKind::kBinaryRead100:
      // A read of 100 registers is answered by 2 * 100 + 5 = 205 bytes, one of 2 registers by 9.
      return int(instrument::kBinaryMinFrameSize) + 2 * RegisterCount(kind) + 5;
  }
  return 0;
}

QByteArray SingleBytes(float value) {
  unsigned char b[4];
  std::memcpy(b, &value, 4);  // x86: least significant byte first
  return QByteArray(reinterpret_cast<const char*>(b), 4);
}

ExchangeScenario::ExchangeScenario(BenchHost& host, ExchangeKind kind,
                                   bool multiStation, int entries)
    : host_(host), kind_(kind), multi_(multiStation) {
  if (!host_.error().empty()) {
    error_ = host_.error();
    return;
  }
  // Has to come before BuildReadList, which copies protocol, tag and station out of info. The
  // limit of 128 covers the largest read here, 100 registers.
  host_.Configure(multi_, IsBinary(kind_), 128);
  ack_ = QByteArray(1, instrument::kAck);
  writeName_ = QStringLiteral("setpoint");
  writeAddress_ = QString::number(kWriteAddress);
  writeValue_ = SingleBytes(InstrumentValue(0));
  // Binary kinds need these entries too: AnswerFor takes a vector of exactly this length as the
  // sign that its binary answer is not built yet.
  for (int p = 0; p < instrument::kParameterCount; ++p)
    answers_.push_back(ToQt(instrument::PollAnswer(
        p, instrument::FormatValueField(InstrumentValue(p)))));
  if (kind_ != ExchangeKind::kAsciiWrite) BuildReadList(entries);
  // This first exchange also builds the binary answer, which keeps that work out of the measured
  // ones.
  error_ = Check();
}

// Polls name parameter i mod 46 (multi-station mode: of station 1 + i / 46);
// binary reads start at address 0 (multi-station mode: of station 1 + i).
void ExchangeScenario::BuildReadList(int entries) {
  // With 46 parameters, poll entry 47 asks for parameter 1, at station 2 in multi-station mode. In
  // single-station mode the polls repeat from entry 46 on, and every binary entry asks for address
  // 0.
  for (int i = 0; i < entries; ++i) {
    VarInfo v{};
    v.hostWord1 = -1;
    v.protocol = host_.info.binaryProtocol;
    v.tag = host_.info.ownTag;
    v.name = QStringLiteral("var%1").arg(i);
    const bool poll = kind_ == ExchangeKind::kAsciiPoll;
    v.start = poll ? i % instrument::kParameterCount : 0;
    v.station = !multi_ ? host_.info.stationNo
                : poll  ? 1 + i / instrument::kParameterCount
                        : 1 + i;
    v.addressText = QString::number(v.start);
    v.count = RegisterCount(kind_);
    host_.lib.AddListReadVar(&v);
  }
}

QByteArray& ExchangeScenario::AnswerFor(const ComFrame& frame) {
  if (kind_ == ExchangeKind::kAsciiWrite) return ack_;
  if (kind_ == ExchangeKind::kAsciiPoll)
    return answers_[std::size_t(frame.request.start) % answers_.size()];
  // The block check covers the station byte too, so one answer per readList
  // of one entry; it is built from the first frame.
  if (answers_.size() == std::size_t(instrument::kParameterCount)) {
    // The new answer goes behind the poll answers, so the length test fails from the next call on
    // and back() finds it. push_back may move the elements, which ends any reference returned
    // earlier.
    const instrument::Request r = instrument::ParseRequest(FromQt(frame.frame));
    instrument::Bytes data;
    // The count is in registers, two to a value: 100 gives 50 values, 12.5, 13.5 and so on.
    for (int i = 0; i < r.count / 2; ++i)
      data += FromQt(SingleBytes(InstrumentValue(i)));
    answers_.push_back(ToQt(instrument::BinaryReadAnswer(r, data)));
  }
  return answers_.back();
}

void ExchangeScenario::Queue() {
  if (kind_ == ExchangeKind::kAsciiWrite)
    host_.lib.SetRegisterData(&writeName_, 0, &writeAddress_, 1, &writeValue_,
                              2, 3, 0);
}

int ExchangeScenario::Exchange() {
  ComFrame* frame = host_.lib.ComCommunication();
  // After five writes in a row the scheduler rests for one call.
  if (frame == nullptr) frame = host_.lib.ComCommunication();
  if (frame == nullptr) return -1;
  QByteArray& answer = AnswerFor(*frame);
  return host_.lib.DataCom(&answer, answer.size())->resultCode;
}

// One exchange, then the value it stored must read back.
std::string ExchangeScenario::Check() {
  const int code = Run();
  if (code != ZUMIK_RESULT_DONE)
    return "first exchange gave result " + std::to_string(code);
  QString name;
  QString address =
      QString::number(kind_ == ExchangeKind::kAsciiWrite ? kWriteAddress : 0);
  QByteArray data;
  host_.lib.GetRegisterData(&name, 0, &address, 1, &data, 2);
  // Each kind carries 12.5 as its first value. That is exact in binary, so a decimal field can
  // bring back the same four bytes.
  if (data != SingleBytes(InstrumentValue(0)))
    return "the exchange stored no value";
  return std::string();
}

QList<VarDesc> MakeDescriptors(int n, bool multiStation, int stations) {
  // mt19937 gives the same sequence for this seed everywhere, and plain remainders, unlike the
  // standard distributions, keep the results equal across libraries. An extra draw in the loop
  // would change the descriptors after it.
  std::mt19937 rng(20240601u);
  QList<VarDesc> list;
  list.reserve(n);
  for (int i = 0; i < n; ++i) {
    VarDesc d{};
    d.area = multiStation ? (unsigned char)(rng() % 2) : 0;
    // In multi-station mode stations has to be 1 to 255: zero would divide by zero, and a larger
    // number does not fit the byte.
    d.station =
        multiStation ? (unsigned char)(1 + rng() % unsigned(stations)) : 0;
    d.addressText = QString::number(rng() % (4u * unsigned(n)));
    d.name = QStringLiteral("var%1").arg(i);
    d.count = 1 + int(rng() % 8);
    list.append(d);
  }
  return list;
}
