/*
 * Runs the simulator and zumik-poll as child processes, then compares what the one logged as sent
 * with what the other reported as read. A test starts the simulator, which yields the device to
 * poll, runs the poll program on it and stops the simulator to get its log. The free functions
 * then pick a variable's requests out of that log, leave out the answers a fault spoiled and match
 * the rest against the poll output by position. Processes and comparisons meet only in the files
 * of the scratch directory, so those must be complete before they are parsed.
 */
#include "end_to_end.h"

#include <QtCore/QJsonArray>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "json_lines.h"

namespace e2e {

namespace {

// Generous bounds: a run takes a second or two, a stop a few milliseconds.
constexpr double kStartSeconds = 5;
constexpr double kPollSeconds = 20;
constexpr double kStopGraceSeconds = 3;

// An empty text gives no parts, and a separator at the very end adds no empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

bool IsRead(const SimRequest& r, const Variable& v) {
  const instrument::Request& q = r.request;
  if (q.station != v.station) return false;
  if (!v.binary)
    return q.type == instrument::FrameType::kPoll && q.parameter == v.address;
  // Start and count must match exactly, so a request that covers several variables at once counts
  // for none of them.
  return q.type == instrument::FrameType::kBinaryRead && q.area == 0 &&
         q.start == std::uint32_t(v.address) && q.count == v.count;
}

}  // namespace

bool Spoiled(const SimRequest& r, int timeoutMs) {
  if (r.fault == "split") {
    // Only the pauses between pieces count: 3 pieces 100 ms apart make 2 gaps, 200 ms, which
    // spoils the answer for a timeout of 200 but not for one of 500.
    const long gaps = long(r.faultRecord["pieces"].toArray().size()) - 1;
    return gaps * r.faultRecord["gap_ms"].toInt() >= timeoutMs;
  }
  return r.fault == "corrupt" || r.fault == "drop" || r.fault == "short" ||
         r.fault == "wrong";
}

int SpoiledAnswers(const SimLog& log, int timeoutMs) {
  int n = 0;
  for (const SimRequest& r : log.requests)
    if (Spoiled(r, timeoutMs)) ++n;
  return n;
}

Variable ParseVariable(const std::string& label, bool binary, int station) {
  std::vector<std::string> f = Split(label, ':');
  // With the station put in front, both label forms have the same field positions below: "PV" for
  // station 2 becomes "2", "PV".
  if (station >= 0) f.insert(f.begin(), std::to_string(station));
  Variable v;
  v.label = label;
  v.binary = binary;
  v.station = std::atoi(f.at(0).c_str());
  if (binary) {
    // "1:0:20:8" gives station 1, address 20 and count 8. The second field is not kept; IsRead
    // matches area 0 only. A label with too few fields makes at() throw.
    v.address = std::atoi(f.at(2).c_str());
    v.count = std::atoi(f.at(3).c_str());
  } else {
    v.address = instrument::ParameterIndex(f.at(1)[0], f.at(1)[1]);
  }
  return v;
}

std::vector<SimRequest> AnsweredReads(const SimLog& log, const Variable& v) {
  std::vector<SimRequest> reads;
  for (const SimRequest& r : log.requests)
    if (IsRead(r, v) && !r.sent.empty()) reads.push_back(r);
  return reads;
}

std::vector<SimRequest> WholeReads(const SimLog& log, const Variable& v,
                                   int timeoutMs) {
  std::vector<SimRequest> reads;
  for (const SimRequest& r : AnsweredReads(log, v))
    if (!Spoiled(r, timeoutMs)) reads.push_back(r);
  return reads;
}

// The value field is the five characters after the first three of an answer. substr throws on an
// answer shorter than three, so pass reads that were answered whole.
std::vector<double> SentValues(const std::vector<SimRequest>& reads) {
  std::vector<double> values;
  for (const SimRequest& r : reads)
    values.push_back(instrument::ParseValueField(r.Answer().substr(3, 5)));
  return values;
}

std::vector<std::string> SentRegisters(const std::vector<SimRequest>& reads) {
  std::vector<std::string> data;
  // A register is two bytes, so a read of 8 registers takes 16 bytes from offset 3.
  for (const SimRequest& r : reads)
    data.push_back(Hex(r.Answer().substr(3, 2 * std::size_t(r.request.count))));
  return data;
}

std::vector<double> ReportedValues(const PollRun& run, const Variable& v) {
  std::vector<double> values;
  for (const PollLine& line : run.Lines("poll", v.label))
    if (line.status == "ok" && !line.values.empty())
      values.push_back(line.values[0]);
  return values;
}

std::vector<std::string> ReportedBytes(const PollRun& run, const Variable& v) {
  std::vector<std::string> bytes;
  for (const PollLine& line : run.Lines("poll", v.label))
    if (line.status == "ok") bytes.push_back(line.bytes);
  return bytes;
}

void ExpectReportedAsSent(const PollRun& run, const SimLog& log,
                          const std::vector<Variable>& variables,
                          int timeoutMs) {
  for (const Variable& v : variables) {
    SCOPED_TRACE(v.label);
    // Spoiled answers are left out here because the host should not report them; one left in would
    // shift all later pairs.
    const std::vector<SimRequest> reads = WholeReads(log, v, timeoutMs);
    EXPECT_FALSE(reads.empty()) << "no whole answer to a read";
    if (v.binary) {
      EXPECT_EQ(ReportedBytes(run, v), SentRegisters(reads));
      continue;
    }
    const std::vector<double> sent = SentValues(reads);
    const std::vector<double> reported = ReportedValues(run, v);
    // The loop below indexes both lists, so unequal lengths must end the check here. This returns
    // from the helper only, leaving the remaining variables unchecked.
    ASSERT_EQ(reported.size(), sent.size());
    // The tolerance is relative above 1 and absolute below: 0.0035 for -35, 0.0001 for 0.5.
    for (std::size_t i = 0; i < sent.size(); ++i)
      EXPECT_NEAR(reported[i], sent[i],
                  1e-4 * std::max(1.0, std::fabs(sent[i])))
          << "value " << i << ", request #" << reads[i].number;
  }
}

std::vector<std::string> HostOptions(int timeoutMs,
                                     const std::vector<std::string>& more) {
  std::vector<std::string> options = {"-t", std::to_string(timeoutMs), "-i",
                                      "0"};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

ChildStreams EndToEndTest::Files(const std::string& program) const {
  ChildStreams streams;
  streams.out = dir_.File(program + ".out");
  streams.err = dir_.File(program + ".err");
  return streams;
}

void EndToEndTest::TearDown() {
  // Also reached when a test failed before its own StopSimulator, so the child does not outlive
  // the test.
  sim_.Stop(kStopGraceSeconds);
  if (HasFailure()) {
    dir_.keep();
    std::printf("logs of this run kept in %s\n", dir_.path().c_str());
  }
}

void EndToEndTest::StartSimulatorNamed(ChildProcess& sim,
                                       const std::string& name,
                                       const std::vector<std::string>& options,
                                       std::string* device) {
  ASSERT_FALSE(dir_.path().empty()) << "no scratch directory";
  // A port the system picks: no other test can hold it.
  std::vector<std::string> argv = {ZUMIK_SIM_PATH, "--verbose", "--log",
                                   dir_.File(name + "-faults.jsonl")};
  if (overTcp_) {
    argv.insert(argv.end(), {"--listen", "tcp:127.0.0.1:0"});
  } else {
    argv.push_back("--pty");
  }
  argv.insert(argv.end(), options.begin(), options.end());
  std::string error;
  ASSERT_TRUE(sim.Start(argv, Files(name), &error)) << error;
  *device = FirstLineOfFile(dir_.File(name + ".out"), sim, kStartSeconds);
  // rfind from position 0 tests for a prefix. An empty first line, as from a simulator that never
  // got going, fails here too.
  ASSERT_EQ(device->rfind(overTcp_ ? "tcp:" : "/dev/", 0), 0u)
      << "no line from the simulator: " << ReadFile(dir_.File(name + ".err"));
}

void EndToEndTest::StartSimulator(const std::vector<std::string>& options) {
  StartSimulatorNamed(sim_, "sim", options, &device_);
}

void EndToEndTest::StartPoll(ChildProcess& poll,
                             const std::vector<std::string>& options,
                             const std::vector<std::string>& variables,
                             const std::string& device) {
  std::vector<std::string> argv = {ZUMIK_POLL_PATH, "-j", "-L",
                                   ZUMIK_LIBRARY_FILE};
  // Options come before the device and the variables after it.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(device);
  argv.insert(argv.end(), variables.begin(), variables.end());
  std::string error;
  ASSERT_TRUE(poll.Start(argv, Files("poll"), &error)) << error;
}

void EndToEndTest::FinishPoll(ChildProcess& poll, double seconds,
                              PollRun* run) {
  run->exitCode = poll.Wait(seconds);
  // Noted before Stop overwrites the exit code. The assertion waits until the output is read and
  // parsed, so the caller's run is filled in even after a timeout.
  const bool ended = run->exitCode != kStillRunning;
  if (!ended) run->exitCode = poll.Stop(kStopGraceSeconds);
  run->out = ReadFile(dir_.File("poll.out"));
  run->err = ReadFile(dir_.File("poll.err"));
  ParsePollOutput(run);
  ASSERT_TRUE(ended) << "zumik-poll still ran after " << seconds << " s";
}

void EndToEndTest::RunPoll(const std::vector<std::string>& options,
                           const std::vector<std::string>& variables,
                           PollRun* run) {
  ChildProcess poll;
  ASSERT_NO_FATAL_FAILURE(StartPoll(poll, options, variables, device_));
  ASSERT_NO_FATAL_FAILURE(FinishPoll(poll, kPollSeconds, run));
  // After a usage error nothing was polled, so no statistics are demanded.
  if (run->exitCode != kExitUsage) {
    ASSERT_TRUE(run->statistics.found) << run->err;
  }
}

void EndToEndTest::StopSimulator(SimLog* log) {
  // The process must have ended before its log is read, or the summary could still be missing.
  const int code = sim_.Stop(kStopGraceSeconds);
  *log = ReadSimLog("sim");
  ASSERT_EQ(code, 0) << "the simulator did not stop cleanly";
  ASSERT_FALSE(log->summary.isEmpty()) << "no summary line";
}

SimLog EndToEndTest::ReadSimLog(const std::string& name) const {
  return ParseSimLog(ReadFile(dir_.File(name + ".err")),
                     ReadFile(dir_.File(name + "-faults.jsonl")));
}

std::size_t EndToEndTest::Records(const std::string& path) const {
  return testsupport::JsonObjects(ReadFile(path)).size();
}

bool EndToEndTest::WaitForRecords(const std::string& path, std::size_t n,
                                  double seconds) {
  const double until = testsupport::MonotonicSeconds() + seconds;
  // The file is looked at before the clock, so records already there count even with a wait of
  // zero. Each round parses the whole file again.
  while (Records(path) < n) {
    if (testsupport::MonotonicSeconds() >= until) return false;
    testsupport::SleepSeconds(0.01);
  }
  return true;
}

bool EndToEndTest::WaitForText(const std::string& path, const std::string& text,
                               double seconds) {
  const double until = testsupport::MonotonicSeconds() + seconds;
  // The search covers the file from its start: text from an earlier event satisfies the wait at
  // once, so this cannot wait for a second occurrence.
  while (ReadFile(path).find(text) == std::string::npos) {
    if (testsupport::MonotonicSeconds() >= until) return false;
    testsupport::SleepSeconds(0.01);
  }
  return true;
}

}  // namespace e2e
