#include "end_to_end.h"

#include <QtCore/QJsonArray>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace e2e {

namespace {

// Generous bounds: a run takes a second or two, a stop a few milliseconds.
constexpr double kStartSeconds = 5;
constexpr double kPollSeconds = 20;
constexpr double kStopGraceSeconds = 3;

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
  return q.type == instrument::FrameType::kBinaryRead && q.area == 0 &&
         q.start == std::uint32_t(v.address) && q.count == v.count;
}

}  // namespace

bool Spoiled(const SimRequest& r, int timeoutMs) {
  if (r.fault == "split") {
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
  if (station >= 0) f.insert(f.begin(), std::to_string(station));
  Variable v;
  v.label = label;
  v.binary = binary;
  v.station = std::atoi(f.at(0).c_str());
  if (binary) {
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

std::vector<double> SentValues(const std::vector<SimRequest>& reads) {
  std::vector<double> values;
  for (const SimRequest& r : reads)
    values.push_back(instrument::ParseValueField(r.Answer().substr(3, 5)));
  return values;
}

std::vector<std::string> SentRegisters(const std::vector<SimRequest>& reads) {
  std::vector<std::string> data;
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
    const std::vector<SimRequest> reads = WholeReads(log, v, timeoutMs);
    EXPECT_FALSE(reads.empty()) << "no whole answer to a read";
    if (v.binary) {
      EXPECT_EQ(ReportedBytes(run, v), SentRegisters(reads));
      continue;
    }
    const std::vector<double> sent = SentValues(reads);
    const std::vector<double> reported = ReportedValues(run, v);
    ASSERT_EQ(reported.size(), sent.size());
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
  sim_.Stop(kStopGraceSeconds);
  if (HasFailure()) {
    dir_.keep();
    std::printf("logs of this run kept in %s\n", dir_.path().c_str());
  }
}

void EndToEndTest::StartSimulator(const std::vector<std::string>& options) {
  ASSERT_FALSE(dir_.path().empty()) << "no scratch directory";
  std::vector<std::string> argv = {ZUMIK_SIM_PATH, "--pty", "--verbose",
                                   "--log", dir_.File("faults.jsonl")};
  argv.insert(argv.end(), options.begin(), options.end());
  std::string error;
  ASSERT_TRUE(sim_.Start(argv, Files("sim"), &error)) << error;
  device_ = FirstLineOfFile(dir_.File("sim.out"), sim_, kStartSeconds);
  ASSERT_EQ(device_.rfind("/dev/", 0), 0u)
      << "no terminal path from the simulator: "
      << ReadFile(dir_.File("sim.err"));
}

void EndToEndTest::RunPoll(const std::vector<std::string>& options,
                           const std::vector<std::string>& variables,
                           PollRun* run) {
  std::vector<std::string> argv = {ZUMIK_POLL_PATH, "-j", "-L",
                                   ZUMIK_LIBRARY_FILE};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(device_);
  argv.insert(argv.end(), variables.begin(), variables.end());
  ChildProcess poll;
  std::string error;
  ASSERT_TRUE(poll.Start(argv, Files("poll"), &error)) << error;
  run->exitCode = poll.Wait(kPollSeconds);
  const bool ended = run->exitCode != kStillRunning;
  if (!ended) run->exitCode = poll.Stop(kStopGraceSeconds);
  run->out = ReadFile(dir_.File("poll.out"));
  run->err = ReadFile(dir_.File("poll.err"));
  ParsePollOutput(run);
  ASSERT_TRUE(ended) << "zumik-poll still ran after " << kPollSeconds << " s";
  ASSERT_TRUE(run->statistics.found) << run->err;
}

void EndToEndTest::StopSimulator(SimLog* log) {
  const int code = sim_.Stop(kStopGraceSeconds);
  *log = ParseSimLog(ReadFile(dir_.File("sim.err")),
                     ReadFile(dir_.File("faults.jsonl")));
  ASSERT_EQ(code, 0) << "the simulator did not stop cleanly";
  ASSERT_FALSE(log->summary.isEmpty()) << "no summary line";
}

}  // namespace e2e
