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

}  // namespace
}  // namespace gateway
