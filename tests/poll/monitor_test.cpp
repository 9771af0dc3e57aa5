// zumik-poll --monitor and --send: the monitor's split of one line that
// carries both directions (requests, answers and noise, in pieces of any
// size), the real program listening on a pty whose other end the test
// writes both directions into, and one frame sent with the driver's verdict.
#include "monitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "instrument.h"
#include "instrument_model.h"
#include "poll_program.h"
#include "pty_instrument.h"

namespace {

using namespace polltest;
namespace inst = instrument;

inst::Bytes BinaryRead(int station, int start, int count) {
  inst::Request r;
  r.type = inst::FrameType::kBinaryRead;
  r.station = station;
  r.start = std::uint32_t(start);
  r.count = count;
  return inst::BinaryRequest(r);
}

// Both directions of three exchanges, with noise between them: a poll and
// its answer, a write answered ACK, a binary read and its four registers.
std::vector<std::pair<inst::Bytes, std::string>> Exchanges() {
  inst::Request read;
  read.station = 2;
  read.count = 2;
  return {
      {inst::PollRequest(1, 0), "poll 1:PV"},
      {inst::PollAnswer(0, " 21.5"), "1:PV 21.5"},
      {"\xFF\x7F", "noise"},
      {inst::WriteRequest(3, 2, "042.6"), "write 3:SP=42.6"},
      {"\x06", "3:SP ACK"},
      {BinaryRead(2, 0, 2), "read 2:0:0:2"},
      {inst::BinaryReadAnswer(read, std::string("\x00\x00\xac\x41", 4)),
       "2:0:0:2 00 00 AC 41"},
  };
}

TEST(PollMonitor, SplitsBothDirectionsIntoFramesInPiecesOfAnySize) {
  inst::Bytes all;
  for (const auto& e : Exchanges()) all += e.first;
  for (std::size_t piece : {std::size_t(1), std::size_t(3), all.size()}) {
    SCOPED_TRACE(piece);
    zpoll::LineMonitor monitor;
    for (std::size_t i = 0; i < all.size(); i += piece)
      monitor.Feed(all.substr(i, piece), double(i));
    monitor.Idle();
    std::vector<zpoll::MonitorFrame> frames;
    for (zpoll::MonitorFrame f; monitor.Next(&f);) frames.push_back(f);
    ASSERT_EQ(frames.size(), Exchanges().size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].bytes, Exchanges()[i].first) << i;
      EXPECT_EQ(frames[i].text.rfind(Exchanges()[i].second, 0), 0u)
          << frames[i].text;
    }
    EXPECT_EQ(frames[1].kind, zpoll::MonitorFrame::kAnswer);
    EXPECT_EQ(frames[2].kind, zpoll::MonitorFrame::kNoise);
    EXPECT_EQ(frames[3].kind, zpoll::MonitorFrame::kRequest);
  }
}

// An answer with a bad check is still an answer, named so; a frame cut
// short is noise once the line is quiet.
TEST(PollMonitor, BadChecksAndCutFrames) {
  zpoll::LineMonitor monitor;
  inst::Bytes answer = inst::PollAnswer(0, " 21.5");
  answer.back() = char(answer.back() ^ 1);
  monitor.Feed(inst::PollRequest(1, 0) + answer, 0);
  monitor.Feed(inst::PollRequest(1, 0).substr(0, 5), 1);
  monitor.Idle();
  zpoll::MonitorFrame f;
  ASSERT_TRUE(monitor.Next(&f));
  ASSERT_TRUE(monitor.Next(&f));
  EXPECT_NE(f.text.find("bad block check"), std::string::npos) << f.text;
  ASSERT_TRUE(monitor.Next(&f));
  EXPECT_EQ(f.kind, zpoll::MonitorFrame::kNoise);
  EXPECT_EQ(f.bytes.size(), 5u);
}

TEST(PollMonitor, TheProgramListensAndStampsWhatBothSidesSent) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ChildProcess monitor;
  ASSERT_TRUE(monitor.Start({kPoll, "--monitor", "-D", "10", pty.slavePath()}));
  // Bytes written before it listens are dropped when it opens the line.
  ASSERT_TRUE(monitor.WaitForError("listening on", 10)) << monitor.err();
  for (const auto& e : Exchanges()) {
    ASSERT_EQ(write(pty.master(), e.first.data(), e.first.size()),
              ssize_t(e.first.size()));
    usleep(20 * 1000);
  }
  ASSERT_TRUE(monitor.WaitForOutput("2:0:0:2 00 00 AC 41", 10))
      << monitor.err();
  monitor.Signal(SIGINT);
  EXPECT_EQ(monitor.Wait(10), 0) << monitor.err();
  const std::vector<std::string> lines = Lines(monitor.out());
  ASSERT_EQ(lines.size(), Exchanges().size()) << monitor.out();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // 2026-05-01T12:00:00.123Z  >  poll 1:PV  04 30 ...
    EXPECT_EQ(lines[i].size() > 24 ? lines[i][23] : ' ', 'Z') << lines[i];
    EXPECT_NE(lines[i].find(Exchanges()[i].second), std::string::npos)
        << lines[i];
  }
  EXPECT_NE(lines[0].find("  >  poll 1:PV  04 30 30 31 31 50 56 05"),
            std::string::npos);
  EXPECT_NE(lines[1].find("  <  1:PV 21.5  after "), std::string::npos);
  EXPECT_NE(monitor.err().find("statistics: 3 requests, 3 answers, 2 noise"),
            std::string::npos)
      << monitor.err();
}

TEST(PollSend, OneFrameItsAnswerAndTheDriversVerdict) {
  PtyInstrument station;
  ASSERT_TRUE(station.ok());
  station.With([](InstrumentModel& m) {
    m.stations = {1};
    m.SetParameter(1, 0, 21.5);
    return 0;
  });
  const RunResult ok =
      RunPoll({"--send", "04 30 30 31 31 50 56 05", station.device()});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_NE(ok.out.find(" tx 04 30 30 31 31 50 56 05\n"), std::string::npos)
      << ok.out;
  EXPECT_NE(ok.out.find(" rx 02 50 56 20 32 31 2E 35 03 "), std::string::npos)
      << ok.out;
  EXPECT_NE(ok.out.find("verdict: done (result 1): 1:PV 21.5"),
            std::string::npos)
      << ok.out;

  const RunResult silent =
      RunPoll({"--send", "0430303333505605", "-t", "100", station.device()});
  EXPECT_EQ(silent.exitCode, kExitFailed) << silent.err;
  EXPECT_NE(silent.out.find("rx (nothing)"), std::string::npos) << silent.out;
  EXPECT_NE(silent.out.find("verdict: no answer"), std::string::npos)
      << silent.out;

  const RunResult junk =
      RunPoll({"--send", "FF00", "-t", "50", station.device()});
  EXPECT_EQ(junk.exitCode, kExitFailed) << junk.err;
  EXPECT_NE(junk.out.find("verdict: none"), std::string::npos) << junk.out;

  EXPECT_EQ(RunPoll({"--send", "0G", station.device()}).exitCode, kExitUsage);
  EXPECT_EQ(RunPoll({"--monitor", station.device(), "1:PV"}).exitCode,
            kExitUsage);
}

}  // namespace
