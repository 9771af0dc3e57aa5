/*
 * Estimates how much line time the poll groups need and words the result as a report.
 * WorkOutLineBudget has a poller size each planned read and sums the answered times per group;
 * LineBudgetText sets those sums against the periods. The two share group order: passSeconds[i]
 * belongs to config.groups[i], so both need the same configuration.
 */
#include "line_budget.h"

#include <algorithm>
#include <cmath>

#include "group_reads.h"
#include "poller.h"
#include "polling_core.h"

namespace gateway {

namespace {

std::string Ms(double seconds) {
  return std::to_string(std::lround(seconds * 1000)) + " ms";
}

std::string Percent(double share) {
  return std::to_string(std::lround(share * 100)) + " %";
}

const char* const kRemedy =
    "fewer variables, a longer period_ms or a higher baud would keep them";

}  // namespace

// The budget is reset only once the poller is set up; a read refused later leaves it partly
// filled, so use it only after true.
bool WorkOutLineBudget(const Config& config, const host::ZumikApi& api,
                       LineBudget* budget, std::string* error) {
  const host::LoopSettings loop = LoopSettingsOf(config);
  host::Poller poller(api, loop);
  if (!poller.Setup(error)) return false;
  *budget = LineBudget();
  for (const GroupConfig& g : config.groups) {
    double pass = 0;
    for (const GroupRead& read :
         PlanGroupReads(g, config.binary, config.maxRegisters)) {
      host::ExchangeSize size;
      if (!poller.ReadSize(read.var, &size, error)) return false;
      pass += host::AnsweredSeconds(size, config.serial, loop);
      // The slowest unanswered read over all groups, not a sum.
      budget->silentReadSeconds =
          std::max(budget->silentReadSeconds,
                   host::SilentSeconds(size, config.serial, loop));
    }
    budget->passSeconds.push_back(pass);
  }
  return true;
}

std::string LineBudgetText(const Config& config, const LineBudget& budget) {
  std::string text = "line time a pass at " +
                     serial::SettingsText(config.serial) +
                     " (frames and answers; the instruments' own time to "
                     "answer comes on top):\n";
  std::string warnings;
  // Sum of each group's fraction of its period: 300 ms of 500 and 500 ms of 1000 give 0.6 + 0.5,
  // or 110 % of the line, though each group fits alone.
  double share = 0;
  for (std::size_t i = 0; i < budget.passSeconds.size(); ++i) {
    const double pass = budget.passSeconds[i];
    const double period = config.groups[i].periodMs / 1000.0;
    const std::string group = "group " + std::to_string(i + 1);
    share += pass / period;
    text += "  " + group + ": " + Ms(pass) + " of its " + Ms(period) +
            " period (" + Percent(pass / period) + ")\n";
    if (pass > period)
      warnings += "warning: " + group + " needs " + Ms(pass) +
                  " of line time a pass, more than its " + Ms(period) +
                  " period: every pass will overrun (" + kRemedy + ")\n";
  }
  text += "  all groups: " + Percent(share) + " of the line\n";
  // The first try comes on top of the retries: retries of 2 reads as 3 tries.
  text += "  a read that gets no answer: " + Ms(budget.silentReadSeconds) +
          " (" + std::to_string(config.retries + 1) + " tries of " +
          std::to_string(config.timeoutMs) +
          " ms, each with the guard after it)" +
          (config.probeMaxS > 0
               ? "; a station that stops answering is probed instead, at "
                 "most " +
                     std::to_string(config.probeMaxS) + " s apart"
               : "") +
          "\n";
  // Said only when no single group has been warned of, since an overrunning group already puts the
  // share above 1.
  if (share > 1 && warnings.empty())
    warnings += "warning: the groups together need " + Percent(share) +
                " of the line: passes will overrun (" + kRemedy + ")\n";
  return text + warnings;
}

}  // namespace gateway
