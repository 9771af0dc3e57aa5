// The polling core in the process, with a job queue and an output of the
// test's own: no line, no broker. The clock is the test's, so deadband,
// quality, staleness, overruns and the set checks are rows of events in
// and what the outputs heard out.
#include "polling_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "payload.h"
#include "values.h"
#include "zumik.h"

namespace gateway {
namespace {

class FakeJobs : public JobQueue {
 public:
  int AddRead(const host::Variable& v, std::string* /*error*/) override {
    reads.push_back({next, v.label});
    return next++;
  }
  int AddWrite(const host::Write& w, std::string* error) override {
    if (refuseWrites) {
      *error = "the driver's write queue is full";
      return 0;
    }
    writes.push_back({next, w});
    return next++;
  }
  double Now() const override { return now; }

  struct Read {
    int id;
    std::string label;
  };
  struct QueuedWrite {
    int id;
    host::Write write;
  };
  std::vector<Read> reads;
  std::vector<QueuedWrite> writes;
  double now = 0;
  bool refuseWrites = false;
  int next = 1;
};

// What an output heard, as lines of text.
class FakeOutput : public Output {
 public:
  bool Start(OutputHost& core, std::string*) override {
    host = &core;
    return true;
  }
  void ValueChanged(const ValueRecord& r) override {
    heard.push_back("changed " + r.name + " " + Text(r));
    last[r.name] = r;
  }
  void ValueRefreshed(const ValueRecord& r) override {
    heard.push_back("refreshed " + r.name + " " + Text(r));
    last[r.name] = r;
  }
  void StationChanged(int station, bool online) override {
    heard.push_back("station " + std::to_string(station) +
                    (online ? " online" : " offline"));
  }
  void WriteDone(const WriteOutcome& w) override { outcomes.push_back(w); }
  void ReadDone(const ReadOutcome& r) override { reads.push_back(r); }
  void Exchanged(const ExchangeOutcome& x) override {
    exchanges.push_back({x.by, x.reply});
  }
  void GroupOverrun(std::size_t group, long overruns) override {
    heard.push_back("overrun " + std::to_string(group) + " " +
                    std::to_string(overruns));
  }
  void Told(const OutputNotice& n) override { notices.push_back(n.kind); }

  static std::string Text(const ValueRecord& r) {
    return (r.hasValue ? NumberText(r.value) : "null") + " " +
           QualityName(r.quality) + (r.reason.empty() ? "" : " " + r.reason);
  }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(heard);
    return out;
  }

  OutputHost* host = nullptr;
  std::vector<std::string> heard;
  std::map<std::string, ValueRecord> last;
  std::vector<WriteOutcome> outcomes;
  std::vector<ReadOutcome> reads;
  std::vector<std::pair<const Output*, std::uint64_t>> exchanges;
  std::vector<OutputNotice::Kind> notices;
};

VariableConfig Var(const char* name, int station, int address,
                   bool writable = false) {
  VariableConfig v;
  v.name = name;
  v.var.label = std::to_string(station) + ":" + std::to_string(address);
  v.var.station = station;
  v.var.address = address;
  v.var.count = 2;
  v.writable = writable;
  return v;
}

// Two variables of station 1 in one group of 1000 ms: temp read-only,
// sp writable within 0..200.
Config TwoVariables(double deadband = 0) {
  Config c;
  c.line = "line";
  c.stalePeriods = 3;
  c.maxSetsPerS = 2;
  GroupConfig g;
  g.periodMs = 1000;
  g.variables.push_back(Var("temp", 1, 1));
  g.variables.back().deadband = deadband;
  VariableConfig sp = Var("sp", 1, 2, true);
  sp.hasMin = sp.hasMax = true;
  sp.max = 200;
  g.variables.push_back(sp);
  c.groups.push_back(g);
  return c;
}

host::Job Read(int id, float value) {
  host::Job job;
  job.id = id;
  job.state = host::Job::kDone;
  job.code = ZUMIK_RESULT_DONE;
  job.bytes = host::BytesFromSingle(value);
  return job;
}

host::Job Failed(int id, host::Job::Ending ending, int code,
                 const char* reason) {
  host::Job job;
  job.id = id;
  job.state = host::Job::kFailed;
  job.ending = ending;
  job.code = code;
  job.reason = reason;
  return job;
}

class CoreTest : public ::testing::Test {
 protected:
  void Make(const Config& config) {
    config_ = config;
    core_ = std::make_unique<PollingCore>(config_, jobs_);
    core_->AddOutput(&out_);
    core_->AddOutput(&other_);
    std::string error;
    ASSERT_TRUE(core_->StartOutputs(&error)) << error;
    core_->SetLineUp(true);
  }
  // The loop's turn at this time: the passes due start.
  void At(double now) {
    jobs_.now = now;
    core_->Tick(now);
  }
  // Answers the last read of the label with the value, at the time.
  void Answer(const std::string& label, float value) {
    core_->JobFinished(Read(LastRead(label), value), jobs_.now);
  }
  int LastRead(const std::string& label) const {
    for (auto r = jobs_.reads.rbegin(); r != jobs_.reads.rend(); ++r)
      if (r->label == label) return r->id;
    return 0;
  }
  std::size_t ReadsOf(const std::string& label) const {
    std::size_t n = 0;
    for (const auto& r : jobs_.reads) n += r.label == label;
    return n;
  }
  WriteOutcome Set(const char* name, double value, const char* refusal = "",
                   std::uint64_t reply = 7) {
    WriteRequest q;
    q.name = name;
    q.value = value;
    q.number = NumberText(value);
    q.refusal = refusal;
    q.reply = reply;
    const std::size_t before = out_.outcomes.size();
    out_.host->Write(out_, q);
    return out_.outcomes.size() > before ? out_.outcomes.back()
                                         : WriteOutcome();
  }

  Config config_;
  FakeJobs jobs_;
  FakeOutput out_, other_;
  std::unique_ptr<PollingCore> core_;
};

struct DeadbandRow {
  const char* name;
  double deadband;
  std::vector<float> reads;
  std::vector<std::string> heard;
};

void PrintTo(const DeadbandRow& row, std::ostream* os) { *os << row.name; }

class Deadband : public CoreTest,
                 public ::testing::WithParamInterface<DeadbandRow> {};

// A change is judged against the last value told as a change, not the
// last value read: creeping by less than the deadband a read still adds
// up to a change.
TEST_P(Deadband, ChangesBeyondItAreToldAndTheRestRefreshed) {
  const DeadbandRow& row = GetParam();
  Make(TwoVariables(row.deadband));
  for (std::size_t i = 0; i < row.reads.size(); ++i) {
    At(double(i));
    Answer("1:1", row.reads[i]);
  }
  std::vector<std::string> heard;
  for (const std::string& line : out_.Take())
    if (line.find(" temp ") != std::string::npos) heard.push_back(line);
  EXPECT_EQ(heard, row.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Deadband,
    ::testing::Values(
        DeadbandRow{"none_every_other_value",
                    0,
                    {10, 10, 10.5},
                    {"changed temp 10 good", "refreshed temp 10 good",
                     "changed temp 10.5 good"}},
        DeadbandRow{"creep_adds_up",
                    0.5,
                    {10, 10.25, 10.5, 10.75},
                    {"changed temp 10 good", "refreshed temp 10.25 good",
                     "refreshed temp 10.5 good", "changed temp 10.75 good"}},
        DeadbandRow{"either_way",
                    1,
                    {10, 11.5, 10.75, 10},
                    {"changed temp 10 good", "changed temp 11.5 good",
                     "refreshed temp 10.75 good", "changed temp 10 good"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A failed answer makes the record bad with the driver's reason and keeps
// its value; a read that was never asked (dropped after another's failure,
// or not done when the loop stopped) tells nothing and leaves it to age.
TEST_F(CoreTest, AnswersSetTheQualityAndUnaskedReadsLeaveItAlone) {
  Make(TwoVariables());
  At(0);
  Answer("1:1", 21.5);
  At(1);
  core_->JobFinished(Failed(LastRead("1:1"), host::Job::kAnswered,
                            ZUMIK_FAIL_NO_ANSWER + 1, "no answer"),
                     1);
  At(2);
  core_->JobFinished(
      Failed(LastRead("1:1"), host::Job::kDropped, ZUMIK_FAIL_NO_ANSWER + 1,
             "dropped after a failure on station 1"),
      2);
  At(3);
  core_->JobFinished(
      Failed(LastRead("1:1"), host::Job::kUnfinished, 0, "not done"), 3);
  At(4);
  Answer("1:1", 22);
  std::vector<std::string> temp;
  for (const std::string& line : out_.Take())
    if (line.find(" temp ") != std::string::npos) temp.push_back(line);
  EXPECT_EQ(temp, (std::vector<std::string>{"changed temp 21.5 good",
                                            "changed temp 21.5 bad no answer",
                                            "changed temp 22 good"}));
  EXPECT_GT(out_.last["temp"].readMs, 0);
  EXPECT_EQ(core_->record(1).reason, "no answer yet");
}

// Stale after stale_periods periods without a fresh value, where a period
// is the group's as the line achieves it: its period and the reads' wait.
// Here every read waits half a second for the line and is then dropped
// (another's failure), so the value ages: 3 x 1.5 s after its read.
TEST_F(CoreTest, AValueTurnsStaleAfterItsPeriodsAsTheLineAchievesThem) {
  Make(TwoVariables());
  At(0);
  jobs_.now = 0.5;
  Answer("1:1", 20);
  Answer("1:2", 30);
  const std::string stale =
      "changed temp 20 stale no fresh value for 3 periods";
  double staleAt = -1;
  for (double t = 1; t < 7 && staleAt < 0; t += 0.5) {
    At(t);
    if (t - double(long(t)) == 0.5)
      for (const char* label : {"1:1", "1:2"})
        core_->JobFinished(Failed(LastRead(label), host::Job::kDropped, 1, ""),
                           t);
    const std::vector<std::string> heard = out_.Take();
    if (std::find(heard.begin(), heard.end(), stale) != heard.end())
      staleAt = t;
  }
  EXPECT_EQ(staleAt, 5.5);  // the first turn past 0.5 + 4.5
}

// A pass due while the last one's read is still on its way is an overrun:
// the variable is not asked twice. Passes the loop came too late for count
// as one overrun each beyond the first.
TEST_F(CoreTest, APassDueWhileTheLastIsOnItsWayIsAnOverrun) {
  Make(TwoVariables());
  At(0);
  EXPECT_EQ(ReadsOf("1:1"), 1u);
  At(1);
  At(3.5);  // the passes of 2 s and 3 s, both due
  EXPECT_EQ(ReadsOf("1:1"), 1u);
  const std::vector<std::string> heard = out_.Take();
  EXPECT_EQ(heard, (std::vector<std::string>{"overrun 0 1", "overrun 0 2"}));
  Answer("1:1", 1);
  core_->JobFinished(Read(LastRead("1:2"), 2), 3.5);
  At(4);
  EXPECT_EQ(ReadsOf("1:1"), 2u);
}

struct SetRow {
  const char* name;
  const char* variable;
  double value;
  const char* refusal;  // the output's own
  bool lineUp;
  const char* reason;  // of the outcome
};

void PrintTo(const SetRow& row, std::ostream* os) { *os << row.name; }

class SetChecks : public CoreTest,
                  public ::testing::WithParamInterface<SetRow> {};

// Every refusal is one outcome, to the output that asked with its reply
// and to every other output, and nothing reaches the job queue.
TEST_P(SetChecks, ARefusedSetHasOneOutcomeAndNoJob) {
  const SetRow& row = GetParam();
  Make(TwoVariables());
  if (!row.lineUp) core_->LineLost("line", "gone", true, 0);
  const WriteOutcome w = Set(row.variable, row.value, row.refusal, 41);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.reason, row.reason);
  EXPECT_EQ(w.by, &out_);
  EXPECT_EQ(w.reply, 41u);
  EXPECT_EQ(out_.outcomes.size(), 1u);
  ASSERT_EQ(other_.outcomes.size(), 1u);
  EXPECT_EQ(other_.outcomes[0].reason, row.reason);
  EXPECT_TRUE(jobs_.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetChecks,
    ::testing::Values(
        SetRow{"unknown", "nothing", 1, "", true,
               "no variable is named 'nothing'"},
        SetRow{"read_only", "temp", 1, "", true, "temp is not writable"},
        SetRow{"read_only_before_the_outputs_reason", "temp", 1, "not a number",
               true, "temp is not writable"},
        SetRow{"the_outputs_reason", "sp", 1, "not a number", true,
               "not a number"},
        SetRow{"above_max", "sp", 250, "", true, "250 is above max 200"},
        SetRow{"limits_before_the_line", "sp", 250, "", false,
               "250 is above max 200"},
        SetRow{"line_down", "sp", 40, "", false,
               "40 not sent: the line is down"}),
    [](const auto& row) { return std::string(row.param.name); });

// A set within the limits is queued, its outcome comes with the job's end,
// and the variable is read back; max_sets_per_s a second are taken.
TEST_F(CoreTest, ASetIsQueuedAnsweredOnceAndReadBack) {
  Make(TwoVariables());
  At(0);
  core_->JobFinished(Read(LastRead("1:2"), 10), 0);
  const std::size_t readsBefore = ReadsOf("1:2");
  EXPECT_TRUE(Set("sp", 40.04).name.empty());  // no outcome yet
  ASSERT_EQ(jobs_.writes.size(), 1u);
  EXPECT_EQ(jobs_.writes[0].write.sent, std::vector<float>{40.0f});
  Set("sp", 41, "", 8);
  const WriteOutcome third = Set("sp", 42, "", 9);
  EXPECT_EQ(third.reason,
            "42 not sent: more than 2 sets a second (max_sets_per_s)");
  jobs_.now = 1.0;  // a second on, the bucket has room again
  Set("sp", 43, "", 10);
  EXPECT_EQ(jobs_.writes.size(), 3u);

  host::Job done;
  done.id = jobs_.writes[0].id;
  done.state = host::Job::kDone;
  done.written = {40.0f};
  core_->JobFinished(done, 1.0);
  host::Job replaced = Failed(jobs_.writes[1].id, host::Job::kReplaced,
                              ZUMIK_RESULT_DONE, "replaced");
  core_->JobFinished(replaced, 1.0);
  core_->JobFinished(done, 1.0);  // a second end of the same job: ignored
  ASSERT_EQ(out_.outcomes.size(), 3u);
  EXPECT_TRUE(out_.outcomes[1].ok);
  EXPECT_EQ(out_.outcomes[1].reply, 7u);
  EXPECT_EQ(out_.outcomes[1].requested, 40.04);
  EXPECT_EQ(out_.outcomes[1].sent, 40.0f);
  EXPECT_EQ(out_.outcomes[2].reason, "replaced by a later set");
  EXPECT_EQ(out_.outcomes[2].reply, 8u);
  At(1.05);
  EXPECT_EQ(ReadsOf("1:2"), readsBefore + 1);

  jobs_.refuseWrites = true;
  jobs_.now = 3;
  EXPECT_EQ(Set("sp", 44).reason, "the driver's write queue is full");
}

// Two variables on one register pair of a binary line: the low half an
// int16 of scale 0.1, the high half a writable uint16. A write of a half
// carries the pair as the freshest read of it left it, whichever variable
// read it, and none goes out without a good read of the pair.
TEST_F(CoreTest, AHalfIsReadAsItsTypeAndWrittenWithTheOtherHalf) {
  Config c = TwoVariables();
  c.binary = true;
  GroupConfig& g = c.groups[0];
  g.variables.clear();
  g.variables.push_back(Var("flow", 1, 10));
  g.variables.back().var.label = "flow";
  g.variables.back().coding.type = ValueType::kInt16;
  g.variables.back().coding.scale = 0.1;
  g.variables.push_back(Var("mode", 1, 10, true));
  g.variables.back().var.label = "mode";
  g.variables.back().coding.type = ValueType::kUInt16;
  g.variables.back().coding.half = Half::kHigh;
  Make(c);
  At(0);
  const std::string unknown =
      " not sent: the write carries the whole register pair, and the rest of "
      "it (the other half) is not known without a good read of the pair";
  EXPECT_EQ(Set("mode", 1).reason, "1" + unknown);
  host::Job read = Read(LastRead("flow"), 0);
  read.bytes = std::string("\x9C\xFF\x34\x12", 4);  // the word 0x1234FF9C
  core_->JobFinished(read, 0);
  const ValueRecord& flow = out_.last["flow"];
  EXPECT_EQ(flow.value, -100 * 0.1);
  EXPECT_EQ(flow.type, ValueType::kInt16);
  EXPECT_TRUE(flow.scaled);
  EXPECT_EQ(ValuePayload(flow).rfind("{\"value\":-10,", 0), 0u)
      << ValuePayload(flow);

  Set("mode", 3);
  ASSERT_EQ(jobs_.writes.size(), 1u);
  EXPECT_EQ(host::HexBytes(jobs_.writes[0].write.bytes), "9C FF 03 00");
  host::Job done;
  done.id = jobs_.writes[0].id;
  done.state = host::Job::kDone;
  done.written = host::SinglesFromBytes(jobs_.writes[0].write.bytes);
  core_->JobFinished(done, 0);
  ASSERT_EQ(out_.outcomes.size(), 2u);
  EXPECT_TRUE(out_.outcomes[1].ok);
  EXPECT_EQ(out_.outcomes[1].sent, 3);
  EXPECT_EQ(out_.outcomes[1].type, ValueType::kUInt16);

  // The pair's last read failed: what it held then may be gone.
  At(1);
  core_->JobFinished(Failed(LastRead("flow"), host::Job::kAnswered,
                            ZUMIK_FAIL_NO_ANSWER + 1, "no answer"),
                     1);
  EXPECT_EQ(Set("mode", 4).reason, "4" + unknown);
  EXPECT_EQ(jobs_.writes.size(), 1u);
}

// What one output tells, the others hear; an outcome it settled itself
// reaches every output.
// Neighbouring variables read together: each takes its own value of the
// answer, and a failed read makes every one of them bad.
TEST_F(CoreTest, ARegisterBlockSettlesEachOfItsVariables) {
  Config c;
  c.line = "line";
  c.binary = true;
  c.maxRegisters = 6;
  GroupConfig g;
  for (const char* name : {"a", "b", "c"})
    g.variables.push_back(Var(name, 1, int(g.variables.size())));
  c.groups.push_back(g);
  Make(c);
  At(0);
  ASSERT_EQ(jobs_.reads.size(), 1u);
  host::Job job = Read(jobs_.reads[0].id, 1.5f);
  job.bytes += host::BytesFromSingle(2.5f) + host::BytesFromSingle(3.5f);
  core_->JobFinished(job, 0);
  EXPECT_EQ(out_.Take(), (std::vector<std::string>{"changed a 1.5 good",
                                                   "changed b 2.5 good",
                                                   "changed c 3.5 good"}));
  At(1);
  ASSERT_EQ(jobs_.reads.size(), 2u);
  core_->JobFinished(Failed(jobs_.reads[1].id, host::Job::kAnswered,
                            ZUMIK_FAIL_NO_ANSWER + 1, "no answer"),
                     1);
  EXPECT_EQ(out_.Take(),
            (std::vector<std::string>{"changed a 1.5 bad no answer",
                                      "changed b 2.5 bad no answer",
                                      "changed c 3.5 bad no answer"}));
}

TEST_F(CoreTest, NoticesGoToTheOthersAndOwnOutcomesToAll) {
  Make(TwoVariables());
  OutputNotice n;
  n.kind = OutputNotice::kBrokerConnected;
  out_.host->Tell(out_, n);
  EXPECT_TRUE(out_.notices.empty());
  EXPECT_EQ(other_.notices, std::vector<OutputNotice::Kind>{n.kind});
  WriteOutcome w;
  w.name = "sp";
  w.reason = "retained set ignored";
  w.by = &out_;
  out_.host->Settled(w, true);
  EXPECT_EQ(out_.outcomes.size(), 1u);
  EXPECT_EQ(other_.outcomes.size(), 1u);
}

// The line lost: every station offline and every value stale with why; a
// stop: every value stale "gateway stopped", told even when unchanged.
TEST_F(CoreTest, TheLineLostAndTheStopLeaveNothingGood) {
  Make(TwoVariables());
  At(0);
  core_->Exchanged([] {
    host::ExchangeRecord x;
    x.code = ZUMIK_RESULT_DONE;
    x.request.station = 1;
    return x;
  }());
  Answer("1:1", 5);
  out_.Take();
  core_->LineLost("line", "device gone", true, 0.5);
  EXPECT_EQ(out_.Take(), (std::vector<std::string>{
                             "station 1 offline",
                             "changed temp 5 stale line down: device gone",
                             "changed sp null stale line down: device gone"}));
  core_->Stopped(1);
  EXPECT_EQ(out_.Take(), (std::vector<std::string>{
                             "changed temp 5 stale gateway stopped",
                             "changed sp null stale gateway stopped"}));
}

host::Variable Registers(int station, int address) {
  host::Variable v;
  v.station = station;
  v.address = address;
  v.count = 2;
  v.label = "raw " + std::to_string(station) + ":" + std::to_string(address);
  return v;
}

// An exchange of the job, as the loop reports it before the job's end.
host::ExchangeRecord ExchangeOf(int job) {
  host::ExchangeRecord x;
  x.code = ZUMIK_RESULT_DONE;
  x.request.station = 7;
  x.request.hostWord1 = job;
  return x;
}

// The poll groups keep the line first: an output's read goes to the job
// queue only once none of the core's own reads waits, one at a time; its
// exchanges name the asker, and its outcome goes to the asker alone.
TEST_F(CoreTest, AnOutputsReadsWaitForAGapAndGoOneAtATime) {
  Make(TwoVariables());
  At(0);  // the first pass: two reads of the core's own on their way
  for (std::uint64_t reply : {1, 2})
    out_.host->Read(out_, ReadRequest{Registers(7, reply), reply});
  At(0.1);
  EXPECT_EQ(ReadsOf("raw 7:1"), 0u);
  Answer("1:1", 20);
  At(0.2);
  EXPECT_EQ(ReadsOf("raw 7:1"), 0u);  // sp is still on its way
  Answer("1:2", 30);
  At(0.3);
  ASSERT_EQ(ReadsOf("raw 7:1"), 1u);
  EXPECT_EQ(ReadsOf("raw 7:2"), 0u);
  const int first = LastRead("raw 7:1");
  core_->Exchanged(ExchangeOf(first));
  core_->Exchanged(ExchangeOf(LastRead("1:1")));
  ASSERT_EQ(other_.exchanges.size(), 2u);
  EXPECT_EQ(other_.exchanges[0].first, &out_);
  EXPECT_EQ(other_.exchanges[0].second, 1u);
  EXPECT_EQ(other_.exchanges[1].first, nullptr);
  core_->JobFinished(Read(first, 4.5), 0.3);
  ASSERT_EQ(out_.reads.size(), 1u);
  EXPECT_TRUE(out_.reads[0].ok);
  EXPECT_EQ(out_.reads[0].reply, 1u);
  EXPECT_EQ(out_.reads[0].bytes, host::BytesFromSingle(4.5));
  EXPECT_TRUE(other_.reads.empty());
  At(0.4);
  EXPECT_EQ(ReadsOf("raw 7:2"), 1u);
}

// A read that finds no gap in time is refused without a job; so is every
// waiting one when the line goes, and one asked while it is down.
TEST_F(CoreTest, AnOutputsReadIsRefusedWithoutAGapOrALine) {
  Make(TwoVariables());
  At(0);
  out_.host->Read(out_, ReadRequest{Registers(7, 1), 1});
  for (double t = 1; t <= 11; t += 0.5) {
    At(t);  // every pass overruns: the first reads never end
  }
  ASSERT_EQ(out_.reads.size(), 1u);
  EXPECT_EQ(out_.reads[0].reason,
            "not sent: the poll groups left the line no gap for it within "
            "10 s");
  out_.host->Read(out_, ReadRequest{Registers(7, 2), 2});
  core_->LineLost("line", "hung up", true, 11);
  out_.host->Read(out_, ReadRequest{Registers(7, 3), 3});
  ASSERT_EQ(out_.reads.size(), 3u);
  EXPECT_EQ(out_.reads[1].reason, "not sent: line down: hung up");
  EXPECT_EQ(out_.reads[2].reason, "not sent: the line is down");
  EXPECT_EQ(ReadsOf("raw 7:1") + ReadsOf("raw 7:2") + ReadsOf("raw 7:3"), 0u);
}

}  // namespace
}  // namespace gateway
