// The order and fields of the cyclic list over many random host lists,
// against the rules written out the plain way: split each variable, group
// the pieces by (area, station) in the order the groups first appear, put
// a group's pieces into a stable sort by start last created first (the
// whole list in creation order in single-station mode), then merge.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

VarInfo Request(const VarDesc& d, const ComInfo& info, int start, int count) {
  VarInfo r{};
  r.hostWord1 = -1;
  r.protocol = info.binaryProtocol;
  r.tag = info.ownTag;
  r.name = d.name;
  r.addressText = d.addressText;
  r.area = d.area;
  r.start = start;
  r.station = info.multiStation != 0 ? d.station : info.stationNo;
  r.count = count;
  return r;
}

std::vector<VarInfo> Pieces(const VarDesc& d, const ComInfo& info, int start) {
  const int max = info.maxRegisters;
  if (info.multiStation == 0 && d.count <= max)
    return {Request(d, info, start, d.count)};
  std::vector<VarInfo> out;
  for (int done = 0; done < d.count; done += max)
    out.push_back(Request(d, info, int(unsigned(start) + unsigned(done)),
                          std::min(max, d.count - done)));
  return out;
}

void MergeInto(std::vector<VarInfo> run, int max, std::vector<VarInfo>& out) {
  std::stable_sort(
      run.begin(), run.end(),
      [](const VarInfo& a, const VarInfo& b) { return a.start < b.start; });
  size_t base = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    const long long s = run[i].start, e = s + run[i].count;
    if (i > 0) {
      const long long bs = out[base].start, be = bs + out[base].count;
      if (s < be && e <= be) continue;
      if (e - bs <= max) {
        out[base].count = int(e - bs);
        continue;
      }
    }
    out.push_back(run[i]);
    base = out.size() - 1;
  }
}

std::vector<VarInfo> ExpectedList(const QList<VarDesc>& list,
                                  const ComInfo& info) {
  const bool multi = info.multiStation != 0;
  std::vector<int> keys;
  std::vector<std::vector<VarInfo>> groups;
  for (const VarDesc& d : list) {
    const int start = d.addressText.toInt(nullptr, 10);
    if (start < 0 || (!multi && d.area != 0)) continue;
    const int key = multi ? d.area << 8 | d.station : 0;
    const size_t g =
        size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
    if (g == keys.size()) {
      keys.push_back(key);
      groups.emplace_back();
    }
    for (const VarInfo& piece : Pieces(d, info, start))
      groups[g].push_back(piece);
  }
  std::vector<VarInfo> out;
  for (std::vector<VarInfo>& group : groups) {
    if (multi) std::reverse(group.begin(), group.end());
    MergeInto(group, info.maxRegisters, out);
  }
  return out;
}

// Every field of a request, as one line that a failing test prints.
std::string Fields(const VarInfo& r) {
  return std::to_string(r.station) + "/" + std::to_string(r.area) + " " +
         std::to_string(r.start) + "+" + std::to_string(r.count) + " " +
         r.name.toStdString() + " '" + r.addressText.toStdString() + "' " +
         std::to_string(r.hostWord0) + " " + std::to_string(r.hostWord1) + " " +
         std::to_string(r.kind) + " " + std::to_string(r.protocol) + " " +
         std::to_string(r.tag) + " " + std::to_string(r.resultCode) + " " +
         std::to_string(r.aux1) + " " + std::to_string(r.aux2) + " " +
         std::to_string(r.payload.size());
}

class ReadListOrder : public HostTest {
 protected:
  // Few stations and areas, so that groups meet again; dense addresses, so
  // that starts repeat and pieces merge; now and then an address text that
  // is negative, not a number, or near the top of the range.
  QList<VarDesc> RandomList() {
    const char* odd[] = {"-1", "-40", "abc", "", " 7", "+5", "2147483640"};
    QList<VarDesc> list;
    const int n = int(rng() % 41);
    for (int i = 0; i < n; ++i) {
      VarDesc d{};
      d.station = static_cast<unsigned char>(rng() % 8 == 0 ? rng() % 256
                                                            : 1 + rng() % 4);
      d.area = static_cast<unsigned char>(rng() % 3);
      d.addressText = rng() % 10 == 0 ? QString::fromLatin1(odd[rng() % 7])
                                      : QString::number(rng() % 60);
      d.name = QStringLiteral("v%1").arg(i);
      d.count = int(rng() % 28) - 2;
      list.append(d);
    }
    return list;
  }

  std::mt19937 rng{20241114u};
};

TEST_F(ReadListOrder, RandomListsFollowTheRulesInBothModes) {
  info.binaryProtocol = 1;  // binary frames go out for every area
  // Each rebuild starts from an empty list, and every pass ends with no
  // frame in flight: one library serves all rounds.
  for (int round = 0; round < 300; ++round) {
    info.multiStation = int(rng() % 2);
    info.maxRegisters = 1 + int(rng() % 20);
    info.stationNo = 1 + int(rng() % 9);
    info.ownTag = int(rng() % 100);
    QList<VarDesc> list = RandomList();
    std::vector<std::string> expected;
    for (const VarInfo& r : ExpectedList(list, info))
      expected.push_back(Fields(r));

    const int result = lib.ReCreatReadVarList(&list);
    EXPECT_EQ(result, info.multiStation != 0 ? int(expected.size()) : 0);
    // One pass and the first request again: the list holds no more.
    std::vector<std::string> served;
    for (const VarInfo& r : Serve(int(expected.size()) + 1))
      served.push_back(Fields(r));
    if (!expected.empty()) expected.push_back(expected.front());
    ASSERT_EQ(served, expected)
        << "round " << round << ", multi " << info.multiStation << ", max "
        << info.maxRegisters;
  }
}

}  // namespace
