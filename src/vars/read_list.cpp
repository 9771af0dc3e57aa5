// The cyclic read list: one read request for each stretch of registers, built
// from the host's variable descriptors by splitting, grouping, sorting and
// merging.
#include <QtCore/QHash>
#include <algorithm>
#include <vector>

#include "core/driver.h"
#include "core/scoped_lock.h"
#include "vars/address_text.h"
#include "vars/own_request.h"
#include "vars/run_split.h"

namespace {

// Cyclic reads carry the identifiers 0 and -1.
VarInfo CyclicRequest(const VarDesc& desc, const ComInfo& info, int start,
                      int count, bool multi) {
  return OwnRequest(
      info, {0, -1, ZUMIK_KIND_READ, &desc.name, &desc.addressText, desc.area,
             start, multi ? int(desc.station) : info.stationNo, count});
}

void AppendPieces(std::vector<VarInfo>& out, const VarDesc& desc,
                  const ComInfo& info, int start, bool multi) {
  const int max = info.maxRegisters;
  // A single-station variable that fits stays whole, whatever its count.
  if (!multi && desc.count <= max) {
    out.push_back(CyclicRequest(desc, info, start, desc.count, multi));
    return;
  }
  const RunSplit split(start, desc.count, max);
  for (int k = 0; k < split.pieces(); ++k)
    out.push_back(
        CyclicRequest(desc, info, split.start(k), split.count(k), multi));
}

}  // namespace

// Sorts a run by start (stable) and merges it into readList: an entry that
// lies inside the base is dropped, one that keeps the span within max widens
// the base, any other starts a new base.
static void MergeRun(std::vector<VarInfo>& run, int max,
                     QList<VarInfo>& readList) {
  std::stable_sort(
      run.begin(), run.end(),
      [](const VarInfo& a, const VarInfo& b) { return a.start < b.start; });
  int base = -1;
  qint64 baseStart = 0;
  qint64 baseEnd = 0;
  for (const VarInfo& entry : run) {
    const qint64 start = entry.start;
    const qint64 end = start + entry.count;
    if (base >= 0) {
      if (start < baseEnd && end <= baseEnd) continue;
      const qint64 span = end - baseStart;
      if (span <= max) {
        readList[base].count = int(span);
        baseEnd = end;
        continue;
      }
    }
    readList.append(entry);
    base = readList.size() - 1;
    baseStart = start;
    baseEnd = end;
  }
}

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
    std::vector<VarInfo> work;
    work.reserve(size_t(list->size()));
    for (const VarDesc& desc : *list) {
      const int start = ReadAddressText(desc.addressText);
      if (start < 0 || desc.area != 0) continue;
      AppendPieces(work, desc, info, start, multi);
    }
    MergeRun(work, info.maxRegisters, readList);
    return 0;
  }

  // Groups by (area, station), in the order their first variable appears.
  std::vector<std::vector<VarInfo>> groups;
  QHash<int, int> groupOfKey;
  for (const VarDesc& desc : *list) {
    const int start = ReadAddressText(desc.addressText);
    if (start < 0) continue;
    const int key = int(desc.area) << 8 | int(desc.station);
    QHash<int, int>::const_iterator found = groupOfKey.constFind(key);
    int g;
    if (found == groupOfKey.constEnd()) {
      g = int(groups.size());
      groupOfKey.insert(key, g);
      groups.emplace_back();
    } else {
      g = found.value();
    }
    AppendPieces(groups[size_t(g)], desc, info, start, multi);
  }
  for (std::vector<VarInfo>& group : groups) {
    // Within a group the last created entry comes first into the sort.
    std::reverse(group.begin(), group.end());
    MergeRun(group, info.maxRegisters, readList);
  }
  return readList.size();
}
