// The line time of the poll groups, for --check: how long each group's
// pass holds the line, from the frames the driver builds for its reads at
// the line's rate and character frame, and whether the passes can keep
// their periods, each group alone and all together.
#ifndef ZUMIK_TOOLS_GATEWAY_LINE_BUDGET_H
#define ZUMIK_TOOLS_GATEWAY_LINE_BUDGET_H

#include <string>
#include <vector>

#include "config.h"
#include "library.h"

namespace gateway {

struct LineBudget {
  std::vector<double> passSeconds;  // of each group, every read answered
  double silentReadSeconds = 0;     // the longest read that gets no answer
};

// Works the budget out through the driver, without the line. False with a
// reason when the driver refuses a read.
bool WorkOutLineBudget(const Config& config, const host::ZumikApi& api,
                       LineBudget* budget, std::string* error);

// The plan's lines about the line time, with a warning for each group, and
// for the line, whose passes cannot keep their periods.
std::string LineBudgetText(const Config& config, const LineBudget& budget);

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_LINE_BUDGET_H
