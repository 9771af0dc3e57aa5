// The web view's trends across a reload. A reload starts the gateway
// afresh in the same process (exec), so that a new configuration may name
// another line or broker; the samples of the variables that stay wait for
// the new run in a sealed memory file, left open across the exec and named
// in the environment.
#ifndef ZUMIK_TOOLS_GATEWAY_HTTP_HISTORY_HANDOVER_H
#define ZUMIK_TOOLS_GATEWAY_HTTP_HISTORY_HANDOVER_H

#include <cstddef>
#include <string>
#include <vector>

#include "live_feed.h"

namespace liveview {

// The environment variable that names the descriptor.
extern const char* const kHistoryFdVariable;

// The histories as bytes, and back; Decode is false for bytes that are
// not a whole encoding.
std::string EncodeHistory(const KeptHistory& history);
bool DecodeHistories(const unsigned char* bytes, std::size_t size,
                     std::vector<KeptHistory>* histories);

// Writes the histories into a sealed memory file that stays open across
// exec and names it in the environment. False with why: the reload goes
// on, without the trends.
bool HandHistoriesOver(const std::vector<KeptHistory>& histories,
                       std::string* why);

// The histories a previous run handed over, the descriptor closed and the
// variable gone; none when there are none. Only a memory file sealed as
// HandHistoriesOver seals it is read, whatever else the variable names.
std::vector<KeptHistory> TakeHistoriesOver(std::string* why);

}  // namespace liveview

#endif  // ZUMIK_TOOLS_GATEWAY_HTTP_HISTORY_HANDOVER_H
