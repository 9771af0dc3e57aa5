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
#include "poll_exit_codes.h"

namespace e2e {

using testsupport::ChildProcess;
using testsupport::ChildStreams;
using testsupport::FirstLineOfFile;
using testsupport::kExitLineLost;
using testsupport::kExitOutput;
using testsupport::kExitUsage;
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

  // Starts zumik-sim --pty --verbose (with overTcp_, --listen on a port of
  // its own) with the options, its output in files named after `name`
  // ("sim.out", "sim.err", "sim-faults.jsonl" for the fault lines);
  // *device is the line it answers on.
  void StartSimulatorNamed(ChildProcess& sim, const std::string& name,
                           const std::vector<std::string>& options,
                           std::string* device);
  // The simulator of the test, on device_.
  void StartSimulator(const std::vector<std::string>& options);
  // Starts zumik-poll -j on the device, its output in poll.out and
  // poll.err.
  void StartPoll(ChildProcess& poll, const std::vector<std::string>& options,
                 const std::vector<std::string>& variables,
                 const std::string& device);
  // Waits for zumik-poll to end by itself and reads what it printed; the
  // test fails when that takes longer than `seconds`.
  void FinishPoll(ChildProcess& poll, double seconds, PollRun* run);
  // Runs zumik-poll on device_ until it ends by itself. A run that is no
  // usage error must end with its statistics line.
  void RunPoll(const std::vector<std::string>& options,
               const std::vector<std::string>& variables, PollRun* run);
  // Stops the simulator with SIGTERM and reads what it logged.
  void StopSimulator(SimLog* log);
  // What a simulator started under `name` logged so far.
  SimLog ReadSimLog(const std::string& name) const;
  // The JSON records a file holds.
  std::size_t Records(const std::string& path) const;
  // Waits until a file holds at least n JSON records.
  bool WaitForRecords(const std::string& path, std::size_t n, double seconds);
  // Waits until a file holds the text.
  bool WaitForText(const std::string& path, const std::string& text,
                   double seconds);
  // Standard output and error of a program to files of the scratch
  // directory named after it ("poll.out", "poll.err").
  ChildStreams Files(const std::string& program) const;

  ScratchDir dir_{"zumik-e2e"};
  bool overTcp_ = false;  // the simulator listens on TCP, not on a pty
  ChildProcess sim_;
  std::string device_;
};

}  // namespace e2e

#endif  // ZUMIK_TESTS_E2E_END_TO_END_H
