// An instrument (or a line of them) inside the test: it answers the frames
// the driver hands out, and can be told to answer badly.
#ifndef ZUMIK_TESTS_INSTRUMENT_MODEL_H
#define ZUMIK_TESTS_INSTRUMENT_MODEL_H

#include <QtCore/QByteArray>
#include <map>
#include <set>
#include <tuple>

#include "instrument.h"

enum class Fault { kNone, kCorrupt, kNoAnswer, kShort, kLong };

class InstrumentModel {
 public:
  // Stations that answer; all of them while empty.
  std::set<int> stations;

  // ASCII parameters by (station, mnemonic index).
  double Parameter(int station, int index) const;
  void SetParameter(int station, int index, double value);

  // Binary value slots by (station, area, address): 4 bytes each.
  instrument::Bytes Slot(int station, int area, int address) const;
  void SetSlot(int station, int area, int address, const instrument::Bytes& v);

  // The answer to one frame, with the fault applied.
  QByteArray Answer(const QByteArray& frame, Fault fault = Fault::kNone);

  int polls = 0;
  int writes = 0;
  int binaryReads = 0;
  int binaryWrites = 0;

 private:
  instrument::Bytes AnswerFrame(const instrument::Request& r);
  std::map<std::pair<int, int>, double> parameters_;
  std::map<std::tuple<int, int, int>, instrument::Bytes> slots_;
};

// The 4 payload bytes of a single, least significant first.
QByteArray SingleBytes(float value);

// A poll answer for the mnemonic of index `start` whose five value
// characters are given.
QByteArray PollAnswerBytes(int start, const char* field);

#endif  // ZUMIK_TESTS_INSTRUMENT_MODEL_H
