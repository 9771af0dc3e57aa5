// The multi-station register cache against a reference that keeps its
// entries in a plain list and finds them by walking it in order of creation:
// a long seeded mix of stores (decoded binary reads, writes sent to the
// instrument, local writes) and register reads over many stations and
// addresses must read back the same values.
#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

int Wrap(int start, int i) { return int(unsigned(start) + unsigned(i)); }

// Values are kept as the host reads them: the single's bytes, least
// significant first. Only area 0 is ever stored, so the area is no key.
class LinearCache {
 public:
  // Reads create the entries they miss, as the driver's reads do.
  QByteArray& Find(int station, int address) {
    for (Entry& e : entries_)
      if (e.station == station && e.address == address) return e.value;
    entries_.push_back({station, address, QByteArray(4, '\0')});
    return entries_.back().value;
  }
  // Value i takes bytes 4i to 4i + 3; a value the bytes do not cover whole
  // is skipped.
  void Store(int station, int start, int registers, const QByteArray& bytes) {
    for (int i = 0; i < registers / 2; ++i)
      if (bytes.size() >= 4 * i + 4)
        Find(station, Wrap(start, i)) = bytes.mid(4 * i, 4);
  }
  QByteArray Read(int station, int start, int registers) {
    QByteArray out;
    for (int i = 0; i < registers / 2; ++i)
      out += Find(station, Wrap(start, i));
    return out;
  }
  struct Entry {
    int station;
    int address;
    QByteArray value;
  };
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

class RegisterCache : public HostTest {
 protected:
  static constexpr int kMaxRegisters = 16;
  static constexpr int kStations = 150;
  static constexpr int kAddresses = 256;

  void SetUp() override {
    HostTest::SetUp();
    info.multiStation = 1;
    info.binaryProtocol = 1;
    info.maxRegisters = kMaxRegisters;
  }

  // Half the operations go to a few busy stations, so that keys meet again
  // often; a few local writes and reads sit at the top of the address range
  // and wrap past it.
  int Station() {
    return rng() % 2 ? 1 + int(rng() % 6) : 1 + int(rng() % kStations);
  }
  int Address(bool mayWrap) {
    if (mayWrap && rng() % 20 == 0) return INT_MAX - int(rng() % 4);
    return int(rng() % kAddresses);
  }
  int Registers() { return int(rng() % (kMaxRegisters + 1)); }
  QByteArray RandomBytes(int size) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i) out[i] = char(rng());
    return out;
  }

  // Each operation is served to its end before the next one starts; after
  // a burst the scheduler may rest for one call.
  void ServeAll() {
    while (!Serve(16, &instrument).empty()) {
    }
  }

  void OnceRead(int station, int start, int registers) {
    for (int i = 0; i < registers / 2; ++i)
      if (rng() % 2)
        instrument.SetSlot(station, 0, start + i, FromQt(RandomBytes(4)));
    VarInfo r = Request()
                    .Station(station)
                    .Start(start)
                    .Count(registers)
                    .Tag(kOwnTag)
                    .Make();
    lib.AddListOnceReadVar(&r, 0);
    ServeAll();
    QByteArray answered;
    for (int i = 0; i < registers / 2; ++i)
      answered += ToQt(instrument.Slot(station, 0, start + i));
    reference.Store(station, start, registers, answered);
  }

  void Write(bool localOnly, int area, int station, int start, int registers) {
    info.writeMode = localOnly ? 0 : 2;
    QString name, text = QString::number(start);
    QByteArray data = RandomBytes(int(rng() % (2 * registers + 3)));
    const int queued = lib.SetRegisterData(&name, area, &text, station, &data,
                                           registers, 0, 0);
    if (localOnly) {
      ASSERT_EQ(queued, 1);
      if (area == 0) reference.Store(station, start, registers, data);
      return;
    }
    // A write sent to the instrument carries two bytes per register, zeros
    // past the end of the host's data, and stores them all.
    ASSERT_EQ(queued, registers > 0 ? 1 : 0);
    ServeAll();
    QByteArray sent = data.left(2 * registers);
    sent.append(QByteArray(2 * registers - sent.size(), '\0'));
    reference.Store(station, start, registers, sent);
  }

  void CheckRead(int area, int station, int start, int registers,
                 const std::string& where) {
    QString name, text = QString::number(start);
    QByteArray data;
    ASSERT_EQ(
        lib.GetRegisterData(&name, area, &text, station, &data, registers), 1);
    const QByteArray expected =
        area == 0 ? reference.Read(station, start, registers) : QByteArray();
    ASSERT_EQ(ToHex(data), ToHex(expected))
        << where << ": station " << station << ", area " << area << ", address "
        << start << ", " << registers << " registers";
  }

  static instrument::Bytes FromQt(const QByteArray& b) {
    return instrument::Bytes(b.constData(), size_t(b.size()));
  }
  static QByteArray ToQt(const instrument::Bytes& b) {
    return QByteArray(b.data(), int(b.size()));
  }

  std::mt19937 rng{20241113u};
  InstrumentModel instrument;
  LinearCache reference;
};

TEST_F(RegisterCache, RandomMixReadsBackWhatALinearWalkFinds) {
  for (int op = 0; op < 3000; ++op) {
    const std::string where = "operation " + std::to_string(op);
    const int station = Station();
    const int registers = Registers();
    const unsigned what = rng() % 10;
    // Area 1 is never stored: its writes and reads leave the cache alone.
    const int area = rng() % 16 == 0 ? 1 : 0;
    if (what < 2) {
      OnceRead(station, Address(false), registers);
    } else if (what < 4) {
      Write(false, 0, station, Address(false), registers);
    } else if (what < 6) {
      Write(true, area, station, Address(true), registers);
    } else {
      CheckRead(area, station, Address(true), registers, where);
    }
    if (HasFatalFailure()) return;
  }
  // Every entry, in an order unlike that of creation.
  std::vector<LinearCache::Entry> entries = reference.entries();
  std::shuffle(entries.begin(), entries.end(), rng);
  ASSERT_GT(entries.size(), 2000u);
  for (const LinearCache::Entry& e : entries) {
    // Negative addresses are reached only by runs that wrap past the top,
    // and the reads among them that wrap have checked those.
    if (e.address < 0) continue;
    CheckRead(0, e.station, e.address, 2, "final sweep");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
