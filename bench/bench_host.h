// The benchmarks' host: loads the library as a host does (dlopen, exports by
// name), fills the records, and runs exchanges against answers built by the
// instrument model. Shared by the timing and the counting programs.
#ifndef ZUMIK_BENCH_BENCH_HOST_H
#define ZUMIK_BENCH_BENCH_HOST_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <string>
#include <vector>

#include "zumik_host.h"

// A library to measure. ZUMIK_BENCH_LIBRARY replaces the one of this build;
// ZUMIK_BENCH_BASELINE adds a second one, measured in the same run under the
// label "baseline" (scripts/bench.sh --baseline builds it).
struct LibraryVariant {
  std::string label;  // "" when only one library is measured
  std::string path;
};
std::vector<LibraryVariant> LibraryVariants();

// "exchange/ascii_poll/single" under the variant's label.
std::string BenchName(const LibraryVariant& variant, const std::string& name);

// One loaded copy of the library: a fresh driver instance for as long as it
// lives.
class BenchHost {
 public:
  explicit BenchHost(const std::string& path);
  ~BenchHost();
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // Empty when the library loaded with every export.
  const std::string& error() const { return error_; }

  // Station mode, frame family and the largest request; registers the
  // record again.
  void Configure(bool multiStation, bool binary, int maxRegisters,
                 int writeMode = 2);

  ZumikLibrary lib;
  ComInfo info{};
  LocalRegister local{};

 private:
  std::string path_;
  std::string error_;
};

// The exchanges the benchmarks run.
enum class ExchangeKind {
  kAsciiPoll,
  kAsciiWrite,
  kBinaryRead2,
  kBinaryRead100
};

const char* KindName(ExchangeKind kind);
// Request and answer bytes of one exchange on the line.
int WireBytes(ExchangeKind kind);

// A driver set up for one kind of exchange in one station mode, with
// `entries` cyclic requests (polls and binary reads; each on its own
// station and address in multi-station mode), and the answers a well
// behaved instrument gives.
class ExchangeScenario {
 public:
  ExchangeScenario(BenchHost& host, ExchangeKind kind, bool multiStation,
                   int entries = 1);

  // Empty when the first exchange went through and stored its value.
  const std::string& error() const { return error_; }

  // One exchange as a host runs it: Queue, then Exchange.
  int Run() {
    Queue();
    return Exchange();
  }
  // The host's part before the exchange: for a write SetRegisterData queues
  // the value; nothing for the reads, which the cyclic list serves.
  void Queue();
  // ComCommunication, the answer, DataCom: the result code, or -1 when no
  // frame came.
  int Exchange();

 private:
  void BuildReadList(int entries);
  QByteArray& AnswerFor(const ComFrame& frame);
  std::string Check();

  BenchHost& host_;
  ExchangeKind kind_;
  bool multi_;
  // Poll answers by mnemonic index; a binary read answer at index 0.
  std::vector<QByteArray> answers_;
  QByteArray ack_;
  QString writeName_;
  QString writeAddress_;
  QByteArray writeValue_;
  std::string error_;
};

// Host variable descriptors for the rebuild: n variables of 1 to 8
// registers at scattered addresses, over `stations` stations and two areas
// in multi-station mode (area 0 only in single-station mode), in a fixed
// pseudo-random order.
QList<VarDesc> MakeDescriptors(int n, bool multiStation, int stations = 16);

// The four bytes of a single, least significant first.
QByteArray SingleBytes(float value);

#endif  // ZUMIK_BENCH_BENCH_HOST_H
