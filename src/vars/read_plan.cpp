// The cyclic read list built from the host's variable descriptors: one read
// request for each stretch of registers, by splitting, grouping, sorting and
// merging.
#include "vars/read_plan.h"

#include <algorithm>
#include <vector>

#include "frames/ascii_frames.h"
#include "frames/binary_frames.h"
#include "vars/address_text.h"
#include "vars/own_request.h"
#include "vars/run_split.h"
#include "vars/station_mode.h"

namespace {

// A stretch of one descriptor on its way into the list; `made` numbers the
// pieces of its run in the order they were made, which is the host's.
struct Piece {
  int start;
  int count;
  int made;
};

// The texts of a piece's request. They are copied while the descriptors
// are read, in the host's order, and the request takes them over by a swap:
// the merge, which visits the pieces in another order, touches none of the
// host's strings.
struct Texts {
  QString name;
  QString addressText;
};

// The pieces of one (area, station) pair, or in single-station mode of the
// whole list, with their texts, in the order they were made.
struct Run {
  int area;
  int station;
  std::vector<Piece> pieces;
  std::vector<Texts> texts;

  // The pieces of one descriptor, in ascending order. Multi-station mode
  // splits every descriptor; single-station mode keeps one that fits
  // whole, whatever its count.
  void Add(const VarDesc& desc, int start, int max, bool multi) {
    const bool whole = !multi && desc.count <= max;
    const RunSplit split(start, desc.count, max);
    const int n = whole ? 1 : split.pieces();
    for (int k = 0; k < n; ++k) {
      const int count = whole ? desc.count : split.count(k);
      pieces.push_back(
          {whole ? start : split.start(k), count, int(texts.size())});
      texts.push_back({desc.name, desc.addressText});
    }
  }
};

// Sorts runs by start and merges them into the requests: a piece that lies
// inside the base is dropped, one that keeps the span within max widens
// the base, any other starts a new base.
class RunMerger {
 public:
  // Cyclic reads carry the identifiers 0 and -1; each takes its place,
  // count and texts from its piece.
  RunMerger(const ComInfo& info, QList<VarInfo>& requests)
      : blank_(OwnRequest(
            info, {0, -1, ZUMIK_KIND_READ, nullptr, nullptr, 0, 0, 0, 0})),
        max_(info.maxRegisters),
        requests_(requests) {}

  // Pieces with equal starts go in the order a stable sort of the run would
  // give them, the run read from its last piece back when laterFirst is
  // set: the later made first.
  void Merge(Run& run, bool laterFirst) {
    std::sort(run.pieces.begin(), run.pieces.end(),
              [laterFirst](const Piece& a, const Piece& b) {
                if (a.start != b.start) return a.start < b.start;
                return laterFirst ? a.made > b.made : a.made < b.made;
              });
    int base = -1;
    qint64 baseStart = 0;
    qint64 baseEnd = 0;
    for (const Piece& piece : run.pieces) {
      const qint64 start = piece.start;
      const qint64 end = start + piece.count;
      if (base >= 0) {
        if (start < baseEnd && end <= baseEnd) continue;
        const qint64 span = end - baseStart;
        if (span <= max_) {
          requests_[base].count = int(span);
          baseEnd = end;
          continue;
        }
      }
      Append(piece, run);
      base = requests_.size() - 1;
      baseStart = start;
      baseEnd = end;
    }
  }

 private:
  void Append(const Piece& piece, Run& run) {
    requests_.append(blank_);
    VarInfo& r = requests_.last();
    r.area = run.area;
    r.start = piece.start;
    r.station = run.station;
    r.count = piece.count;
    Texts& texts = run.texts[size_t(piece.made)];
    r.name.swap(texts.name);
    r.addressText.swap(texts.addressText);
  }

  VarInfo blank_;
  int max_;
  QList<VarInfo>& requests_;
};

// Single-station mode: the variables of area 0, one run in the host's
// order, all for the one station.
std::vector<Run> SingleRun(const QList<VarDesc>& list, const ComInfo& info) {
  std::vector<Run> runs(1);
  Run& run = runs[0];
  run.area = 0;
  run.station = EffectiveStation(info, 0);  // the settings' station
  if (!ReadFrameFits(info.binaryProtocol != 0, run.area, run.station))
    return runs;
  run.pieces.reserve(size_t(list.size()));
  run.texts.reserve(size_t(list.size()));
  for (const VarDesc& desc : list) {
    const int start = ReadAddressText(desc.addressText);
    if (start < 0 || desc.area != 0 || desc.count > kMaxRunRegisters) continue;
    run.Add(desc, start, info.maxRegisters, false);
  }
  return runs;
}

// Multi-station mode: one pass over the host's list puts every piece in the
// run of its (area, station) group, the groups in the order their first
// variable appears.
std::vector<Run> GroupRuns(const QList<VarDesc>& list, const ComInfo& info) {
  std::vector<Run> groups;
  // Area and station are a byte each: a table of all pairs finds the group.
  std::vector<int> groupOfPair(1 << 16, -1);
  const bool binary = info.binaryProtocol != 0;
  for (const VarDesc& desc : list) {
    if (!ReadFrameFits(binary, desc.area, desc.station)) continue;
    const int start = ReadAddressText(desc.addressText);
    if (start < 0 || desc.count > kMaxRunRegisters) continue;
    int& g = groupOfPair[size_t(desc.area) << 8 | size_t(desc.station)];
    if (g < 0) {
      g = int(groups.size());
      groups.push_back({desc.area, desc.station, std::vector<Piece>(),
                        std::vector<Texts>()});
    }
    groups[size_t(g)].Add(desc, start, info.maxRegisters, true);
  }
  return groups;
}

// Merges the runs into the requests, one after the other.
void MergeRuns(std::vector<Run>& runs, const ComInfo& info, bool multi,
               QList<VarInfo>& requests) {
  size_t pieces = 0;
  for (const Run& run : runs) pieces += run.pieces.size();
  requests.reserve(int(pieces));
  RunMerger merger(info, requests);
  // Within a group the last created piece enters the sort first.
  for (Run& run : runs) merger.Merge(run, multi);
}

}  // namespace

bool ReadFrameFits(bool binary, int area, int station) {
  return binary ? BinaryStationFits(station) : PollFrameFits(area);
}

QList<VarInfo> PlanReadList(const QList<VarDesc>& descriptors,
                            const ComInfo& settings) {
  QList<VarInfo> requests;
  if (settings.maxRegisters < 1) return requests;  // nothing can be requested
  const bool multi = IsMultiStation(settings);
  std::vector<Run> runs = multi ? GroupRuns(descriptors, settings)
                                : SingleRun(descriptors, settings);
  MergeRuns(runs, settings, multi, requests);
  return requests;
}
