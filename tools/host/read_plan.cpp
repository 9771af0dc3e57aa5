#include "read_plan.h"

#include <algorithm>
#include <map>
#include <utility>

namespace host {

namespace {

// A piece of a variable, as the list sorts and merges it.
struct Chunk {
  std::size_t variable;
  int start;
  int count;
};

// Pieces of at most max registers, the shorter remainder last.
void Split(const Variable& v, std::size_t index, int max,
           std::vector<Chunk>* out) {
  for (int done = 0; done < v.count; done += max)
    out->push_back({index, v.address + done, std::min(max, v.count - done)});
}

// Sorts a run by start (stable) and merges it: a chunk inside the base is
// dropped, one that keeps the span within max widens the base, any other
// starts a new base.
void MergeRun(std::vector<Chunk> run, const Variable& first, int max,
              std::vector<PlannedRead>* reads) {
  std::stable_sort(run.begin(), run.end(), [](const Chunk& a, const Chunk& b) {
    return a.start < b.start;
  });
  std::size_t base = reads->size();  // none yet
  long long baseEnd = 0;
  for (const Chunk& c : run) {
    const long long end = (long long)c.start + c.count;
    if (base < reads->size()) {
      PlannedRead& b = (*reads)[base];
      const bool inside = c.start < baseEnd && end <= baseEnd;
      if (inside || end - b.start <= max) {
        if (!inside) {
          b.count = int(end - b.start);
          baseEnd = end;
        }
        b.variables.push_back(c.variable);
        continue;
      }
    }
    PlannedRead read;
    read.station = first.station;
    read.area = first.area;
    read.start = c.start;
    read.count = c.count;
    read.variables.push_back(c.variable);
    base = reads->size();
    reads->push_back(read);
    baseEnd = end;
  }
}

const PlannedRead* ReadOf(const std::vector<PlannedRead>& reads,
                          std::size_t variable) {
  for (const PlannedRead& r : reads)
    if (std::find(r.variables.begin(), r.variables.end(), variable) !=
        r.variables.end())
      return &r;
  return nullptr;
}

std::string Range(long long from, long long to) {
  return from == to ? std::to_string(from)
                    : std::to_string(from) + " to " + std::to_string(to);
}

std::string SplitMessage(const Variable& v, int max) {
  std::string text = v.label + ": its " + std::to_string(v.count) +
                     " registers are more than one read carries (-R " +
                     std::to_string(max) +
                     "); the read list would split it and leave values "
                     "unread. ";
  if (v.count <= kMostRegisters)
    text += "Give -R " + std::to_string(v.count) + " or more, or name it";
  else
    text += "Name it";
  return text + " as variables of at most " + std::to_string(max) +
         " registers each";
}

std::string MergeMessage(const Variable& v, const Variable& base,
                         const PlannedRead& read, int maxCount) {
  std::string text =
      v.label + " would be left unread: the read list merges it with " +
      base.label + " into one read of registers " +
      Range(read.start, (long long)read.start + read.count - 1) +
      ", and a read stores one value per two registers from its start "
      "(addresses " +
      Range(read.start, (long long)read.start + read.count / 2 - 1) + "). ";
  const long long span = (long long)v.address + v.count - read.start;
  // Past the base variable's own registers, a smaller -R reads it apart.
  if (v.address >= (long long)base.address + base.count && span - 1 >= maxCount)
    return text + "Give -R " + Range(maxCount, span - 1) +
           " so that they are read apart, or poll them in separate runs";
  return text + "Poll them in separate runs";
}

}  // namespace

bool ReadCovers(int station, int area, int start, int count,
                const Variable& v) {
  if (station != v.station || area != v.area || v.address < start) return false;
  const long long offset = 4LL * ((long long)v.address - start);
  return offset + 2LL * v.count <= 2LL * count;
}

std::vector<PlannedRead> PlanReadList(const std::vector<Variable>& variables,
                                      int maxRegisters, bool multiStation) {
  std::vector<PlannedRead> reads;
  if (maxRegisters < 1 || variables.empty()) return reads;
  if (!multiStation) {
    std::vector<Chunk> run;
    for (std::size_t i = 0; i < variables.size(); ++i)
      Split(variables[i], i, maxRegisters, &run);
    MergeRun(run, variables[0], maxRegisters, &reads);
    return reads;
  }
  // Groups by station and area, in the order their first variable comes;
  // within a group the last piece made goes into the sort first.
  std::vector<std::pair<std::size_t, std::vector<Chunk>>> groups;
  std::map<std::pair<int, int>, std::size_t> groupOf;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const auto key = std::make_pair(variables[i].station, variables[i].area);
    auto found = groupOf.find(key);
    if (found == groupOf.end()) {
      found = groupOf.emplace(key, groups.size()).first;
      groups.push_back({i, {}});
    }
    Split(variables[i], i, maxRegisters, &groups[found->second].second);
  }
  for (auto& group : groups) {
    std::reverse(group.second.begin(), group.second.end());
    MergeRun(group.second, variables[group.first], maxRegisters, &reads);
  }
  return reads;
}

std::vector<std::string> UnreadVariables(const std::vector<Variable>& variables,
                                         int maxRegisters, bool multiStation) {
  const std::vector<PlannedRead> reads =
      PlanReadList(variables, maxRegisters, multiStation);
  int maxCount = 0;
  for (const Variable& v : variables) maxCount = std::max(maxCount, v.count);
  std::vector<std::string> messages;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const Variable& v = variables[i];
    const PlannedRead* read = ReadOf(reads, i);
    if (read != nullptr &&
        ReadCovers(read->station, read->area, read->start, read->count, v))
      continue;
    if (v.count > maxRegisters || read == nullptr)
      messages.push_back(SplitMessage(v, maxRegisters));
    else
      messages.push_back(
          MergeMessage(v, variables[read->variables[0]], *read, maxCount));
  }
  return messages;
}

std::vector<Variable> WithoutRepeats(const std::vector<Variable>& variables) {
  std::vector<Variable> kept;
  for (const Variable& v : variables)
    if (std::none_of(kept.begin(), kept.end(),
                     [&v](const Variable& k) { return k.SameAs(v); }))
      kept.push_back(v);
  return kept;
}

}  // namespace host
