// The fixture of the end-to-end tests: the real zumik-sim on a
// pseudo-terminal of its own and the real zumik-poll talking to it, each a
// process of its own, both bounded in time; and what their logs say about
// the values that crossed the line.
#ifndef ZUMIK_TESTS_E2E_END_TO_END_H
#define ZUMIK_TESTS_E2E_END_TO_END_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "logs.h"

namespace e2e {

using testsupport::ChildProcess;
using testsupport::ChildStreams;
using testsupport::FirstLineOfFile;
using testsupport::kStillRunning;
using testsupport::ReadFile;
using testsupport::ScratchDir;

// A variable as zumik-poll names it on its command line.
struct Variable {
  std::string label;
  int station = 0;
  int address = 0;  // ASCII: the mnemonic's index
  int count = 0;    // binary: registers
  bool binary = false;
};

// "1:PV", "1:0:2:2"; in single-station mode "PV" or "0:2:2" for `station`.
Variable ParseVariable(const std::string& label, bool binary, int station = -1);

// Whether the simulator's fault spoiled the answer for a host that waits
// timeoutMs for it: a corrupted, dropped or cut answer, one from another
// station, and one in pieces that spread over the timeout.
bool Spoiled(const SimRequest& r, int timeoutMs);
int SpoiledAnswers(const SimLog& log, int timeoutMs);

// The reads of a variable that the simulator answered whole, in order.
std::vector<SimRequest> WholeReads(const SimLog& log, const Variable& v,
                                   int timeoutMs);
// Every read of the variable that got an answer at all, whole or not.
std::vector<SimRequest> AnsweredReads(const SimLog& log, const Variable& v);

// What the simulator sent as the variable's value: an ASCII value field
// read as a number, or a binary answer's register data in hex.
std::vector<double> SentValues(const std::vector<SimRequest>& reads);
std::vector<std::string> SentRegisters(const std::vector<SimRequest>& reads);

// What zumik-poll reported for the variable, in order: its accepted values
// (the first of each line), or with --hex the bytes.
std::vector<double> ReportedValues(const PollRun& run, const Variable& v);
std::vector<std::string> ReportedBytes(const PollRun& run, const Variable& v);

// Every variable got values, and they are, one for one and in order, the
// values of the answers the simulator sent whole to its reads.
void ExpectReportedAsSent(const PollRun& run, const SimLog& log,
                          const std::vector<Variable>& variables,
                          int timeoutMs);

// zumik-poll's options for a response timeout and no pause between
// passes, followed by more.
std::vector<std::string> HostOptions(int timeoutMs,
                                     const std::vector<std::string>& more);

class EndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Starts zumik-sim --pty --verbose with the options; its fault lines go
  // to a log of their own.
  void StartSimulator(const std::vector<std::string>& options);
  // Runs zumik-poll -j against the simulator's terminal until it ends by
  // itself; the test fails when that takes too long.
  void RunPoll(const std::vector<std::string>& options,
               const std::vector<std::string>& variables, PollRun* run);
  // Stops the simulator with SIGTERM and reads what it logged.
  void StopSimulator(SimLog* log);
  // Standard output and error of a program to files of the scratch
  // directory named after it ("poll.out", "poll.err").
  ChildStreams Files(const std::string& program) const;

  ScratchDir dir_{"zumik-e2e"};
  ChildProcess sim_;
  std::string device_;
};

}  // namespace e2e

#endif  // ZUMIK_TESTS_E2E_END_TO_END_H
