// The cyclic read list: one read request for each stretch of registers, built
// from the host's variable descriptors by splitting, grouping, sorting and
// merging.
#include <algorithm>
#include <vector>

#include "core/driver.h"
#include "core/scoped_lock.h"
#include "vars/address_text.h"

namespace {

// A stretch of one descriptor on its way into the list. `made` numbers the
// pieces in the order they were made, which is the host's order.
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

// Appends the pieces of one descriptor, in ascending order, with their
// texts. Multi-station mode splits every descriptor; single-station mode
// keeps one that fits whole, whatever its count.
void AddPieces(std::vector<Piece>& run, std::vector<Texts>& texts,
               const VarDesc& desc, int start, int max, bool multi) {
  const bool whole = !multi && desc.count <= max;
  const RunSplit split(start, desc.count, max);
  const int pieces = whole ? 1 : split.pieces();
  for (int k = 0; k < pieces; ++k) {
    const int count = whole ? desc.count : split.count(k);
    run.push_back({whole ? start : split.start(k), count, int(texts.size())});
    texts.push_back({desc.name, desc.addressText});
  }
}

// Sorts runs of pieces by start and merges them into readList: a piece that
// lies inside the base is dropped, one that keeps the span within max
// widens the base, any other starts a new base.
class RunMerger {
 public:
  RunMerger(const ComInfo& info, std::vector<Texts>& texts,
            QList<VarInfo>& readList)
      : max_(info.maxRegisters), texts_(texts), readList_(readList) {
    blank_.hostWord0 = 0;
    blank_.hostWord1 = -1;
    blank_.kind = 0;
    blank_.protocol = info.binaryProtocol;
    blank_.tag = info.ownTag;
    blank_.resultCode = 0;
    blank_.area = blank_.start = blank_.station = blank_.count = 0;
    blank_.aux1 = 0;
    blank_.aux2 = 0;
  }

  // The sort is stable: pieces with equal starts keep the order in which
  // [first, last) holds them.
  template <typename It>
  void Merge(It first, It last, int area, int station) {
    std::stable_sort(first, last, [](const Piece& a, const Piece& b) {
      return a.start < b.start;
    });
    int base = -1;
    qint64 baseStart = 0;
    qint64 baseEnd = 0;
    for (It it = first; it != last; ++it) {
      const qint64 start = it->start;
      const qint64 end = start + it->count;
      if (base >= 0) {
        if (start < baseEnd && end <= baseEnd) continue;
        const qint64 span = end - baseStart;
        if (span <= max_) {
          readList_[base].count = int(span);
          baseEnd = end;
          continue;
        }
      }
      Append(*it, area, station);
      base = readList_.size() - 1;
      baseStart = start;
      baseEnd = end;
    }
  }

 private:
  void Append(const Piece& piece, int area, int station) {
    readList_.append(blank_);
    VarInfo& r = readList_.last();
    r.area = area;
    r.start = piece.start;
    r.station = station;
    r.count = piece.count;
    Texts& texts = texts_[size_t(piece.made)];
    r.name.swap(texts.name);
    r.addressText.swap(texts.addressText);
  }

  VarInfo blank_;
  int max_;
  std::vector<Texts>& texts_;
  QList<VarInfo>& readList_;
};

// Single-station mode: the variables of area 0, one run in the host's
// order, all for the one station.
void BuildSingleStation(const QList<VarDesc>& list, const ComInfo& info,
                        QList<VarInfo>& readList) {
  std::vector<Piece> run;
  std::vector<Texts> texts;
  run.reserve(size_t(list.size()));
  texts.reserve(size_t(list.size()));
  for (const VarDesc& desc : list) {
    const int start = ReadAddressText(desc.addressText);
    if (start < 0 || desc.area != 0) continue;
    AddPieces(run, texts, desc, start, info.maxRegisters, false);
  }
  readList.reserve(int(run.size()));
  RunMerger(info, texts, readList)
      .Merge(run.begin(), run.end(), 0, info.stationNo);
}

// One group of multi-station mode: the pieces of one (area, station) pair
// in the order they were made.
struct Group {
  int area;
  int station;
  std::vector<Piece> pieces;
};

// Multi-station mode: one pass over the host's list puts every piece in the
// bucket of its group; the groups, in the order their first variable
// appears, are then merged one after the other.
void BuildMultiStation(const QList<VarDesc>& list, const ComInfo& info,
                       QList<VarInfo>& readList) {
  std::vector<Group> groups;
  std::vector<Texts> texts;
  texts.reserve(size_t(list.size()));
  // Area and station are a byte each: a table of all pairs finds the group.
  std::vector<int> groupOfPair(1 << 16, -1);
  for (const VarDesc& desc : list) {
    const int start = ReadAddressText(desc.addressText);
    if (start < 0) continue;
    int& g = groupOfPair[size_t(desc.area) << 8 | size_t(desc.station)];
    if (g < 0) {
      g = int(groups.size());
      groups.push_back({desc.area, desc.station, std::vector<Piece>()});
    }
    AddPieces(groups[size_t(g)].pieces, texts, desc, start, info.maxRegisters,
              true);
  }
  readList.reserve(int(texts.size()));
  RunMerger merger(info, texts, readList);
  // Within a group the last created piece enters the sort first.
  for (Group& g : groups)
    merger.Merge(g.pieces.rbegin(), g.pieces.rend(), g.area, g.station);
}

}  // namespace

int ZUMIK::AddListReadVar(const VarInfo* var) {
  if (var == nullptr) return 0;
  readList.append(*var);
  return readList.size();
}

int ZUMIK::ReCreatReadVarList(const QList<VarDesc>* list) {
  ComInfo* const settings = Settings();
  if (settings == nullptr || list == nullptr) return 0;
  ScopedLock lock(&queueMutex);
  readList.clear();
  if (list->isEmpty()) return 0;
  passCount = 0;
  settings->cycleDone = 0;

  const ComInfo& info = *settings;
  const bool multi = info.multiStation != 0;
  if (info.maxRegisters < 1) return 0;  // nothing can be requested

  if (!multi) {
    BuildSingleStation(*list, info, readList);
    return 0;
  }
  BuildMultiStation(*list, info, readList);
  return readList.size();
}
