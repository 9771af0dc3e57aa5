#include "poll/report.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>

#include "table.h"
#include "values.h"

namespace zpoll {

namespace {

std::string Seconds(double t, int decimals = 3) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, t);
  return text;
}

std::string Plural(long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The noise bytes beyond those the trace keeps, counted.
std::string NoiseRest(const host::Line::Noise& noise) {
  if (noise.bytes <= noise.kept.size()) return "";
  return " and " +
         Plural(long(noise.bytes - noise.kept.size()), "byte", "bytes") +
         " more";
}

// One record of the output: its fields in the order they were added, each
// as JSON text and as a CSV cell.
class Record {
 public:
  Record(double now, const char* op) {
    Text("time", Timestamp());
    Add("t", Seconds(now), Seconds(now));
    Text("op", op);
  }
  void Text(const std::string& name, const std::string& text) {
    Add(name, JsonString(text), text);
  }
  void Number(const std::string& name, long n) {
    Add(name, std::to_string(n), std::to_string(n));
  }
  void Fixed(const std::string& name, double value, int decimals) {
    Add(name, Seconds(value, decimals), Seconds(value, decimals));
  }
  void Values(const std::string& name, const std::vector<float>& values) {
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
      json += (i ? "," : "") + JsonSingle(values[i]);
    Add(name, json + "]", FormatSingles(values));
  }
  void Variable(const zpoll::Variable& v) {
    Text("var", v.label);
    Number("station", v.station);
    Number("area", v.area);
    Number("address", v.address);
    Number("count", v.count);
  }
  void Status(bool ok, int code) {
    Text("status", ok ? "ok" : "failed");
    Number("code", code);
  }

  std::string Json() const {
    std::string out = "{";
    for (const auto& f : fields_)
      out += (out.size() > 1 ? "," : "") + JsonString(f.name) + ":" + f.json;
    return out + "}";
  }
  std::string CsvRow() const {
    std::map<std::string, std::string> cells;
    for (const auto& f : fields_) cells[f.name] = f.csv;
    const std::vector<std::string>& names = RecordFields();
    std::string row;
    for (std::size_t i = 0; i < names.size(); ++i)
      row += (i ? "," : "") + CsvField(cells[names[i]]);
    return row;
  }

 private:
  struct Field {
    std::string name, json, csv;
  };
  void Add(const std::string& name, const std::string& json,
           const std::string& csv) {
    fields_.push_back({name, json, csv});
  }
  static std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text)
      out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  std::vector<Field> fields_;
};

// A read is settled well when its exchange was, and sent at all.
bool Succeeded(const VariableState& s, int code) {
  return !ZumikResultIsFailure(code) && s.unsent.empty();
}

std::string FailureText(const VariableState& s, int code) {
  return s.unsent.empty() ? ZumikResultText(code) : s.unsent;
}

// A value as the record shows it: decoded singles for area 0, the bytes in
// hex for other areas or when asked.
void AddValue(Record& r, const Variable& v, const std::string& bytes,
              bool hex) {
  if (v.area == 0) r.Values("values", SinglesFromBytes(bytes));
  if (v.area != 0 || hex) r.Text("bytes", HexBytes(bytes));
}

// What every reporter does alike: the trace, the line's outages and the
// warnings on standard error.
class BaseReporter : public Reporter {
 public:
  BaseReporter(Console& console, bool trace)
      : console_(console), trace_(trace) {}

  bool Broken() const override { return console_.failed(); }

  void Started(const RunInfo& info) override {
    Trace("line " + info.device + " " + info.settings);
    Trace("library " + info.library);
    for (const std::string& note : info.notes) Trace("note: " + note);
  }

  // Each line stamped with its own moment: the frame when it went out,
  // the answer when it was in.
  void Exchanged(const ExchangeRecord& x) override {
    if (!trace_) return;
    const std::string out = Timestamp(x.sentAt) + " ";
    const std::string in = Timestamp(x.sentAt + x.roundTripMs / 1000.0) + " ";
    console_.Err(out + "tx " + HexBytes(x.sent) + "\n");
    if (x.noise.bytes > 0)
      console_.Err(in + "rx noise " + HexBytes(x.noise.kept) +
                   NoiseRest(x.noise) + " (dropped)\n");
    console_.Err(
        in + "rx " +
        (x.answer.empty() ? std::string("(nothing)") : HexBytes(x.answer)) +
        "  result " + std::to_string(x.code) + " " + ResultName(x.code) + "  " +
        Milliseconds(x.roundTripMs) + "\n");
    if (x.late.bytes > 0)
      console_.Err(Timestamp(x.sentAt + x.lateMs / 1000.0) + " rx late " +
                   HexBytes(x.late.kept) + NoiseRest(x.late) +
                   " (dropped, until " + Milliseconds(x.lateMs) +
                   " after the frame)\n");
  }

  void LineLost(const std::string& device, const std::string& reason,
                bool reopening, double now) override {
    Say("the line " + device + " has gone: " + reason +
        (reopening ? "; reopening it (--reconnect)" : ""));
    Record r(now, "line");
    r.Text("device", device);
    r.Text("status", "lost");
    r.Text("reason", reason);
    LineRecord(r);
  }

  void LineBack(const std::string& device, double outageSeconds,
                double now) override {
    Say("the line " + device + " is back after " + Seconds(outageSeconds, 2) +
        " s");
    Trace("line " + device + " reopened");
    Record r(now, "line");
    r.Text("device", device);
    r.Text("status", "back");
    r.Fixed("outage_s", outageSeconds, 3);
    LineRecord(r);
  }

  void Warning(const std::string& text) override { Say("warning: " + text); }

 protected:
  // A message of the run on standard error, stamped as the trace is, so
  // that it can be set beside the trace and the records.
  void Say(const std::string& text) {
    Message(Timestamp() + " zumik-poll: " + text + "\n");
  }
  virtual void Message(const std::string& line) { console_.Err(line); }

  // The record of an outage, for reporters that print records.
  virtual void LineRecord(const Record& /*r*/) {}

  void Trace(const std::string& text) {
    if (trace_) console_.Err(Timestamp() + " " + text + "\n");
  }

  Console& console_;
  bool trace_;
};

// JSON lines or CSV rows: one record per settled exchange of a variable,
// per job and per outage of the line.
class RecordReporter : public BaseReporter {
 public:
  RecordReporter(Console& console, bool trace, bool csv, bool hex)
      : BaseReporter(console, trace), csv_(csv), hex_(hex) {
    if (!csv_) return;
    std::string header;
    for (const std::string& name : RecordFields())
      header += (header.empty() ? "" : ",") + name;
    console_.Out(header + "\n");
  }

  void VariableSettled(const VariableState& s, int code, double now) override {
    const bool ok = Succeeded(s, code);
    Record r(now, "poll");
    r.Variable(s.var);
    r.Status(ok, code);
    if (ok)
      AddValue(r, s.var, s.bytes, hex_);
    else
      r.Text("reason", FailureText(s, code));
    r.Number("exchanges", s.exchanges);
    r.Number("reads", s.reads);
    r.Number("failures", s.failures);
    Emit(r);
  }

  void JobFinished(const Job& job, double now) override {
    const bool ok = job.state == Job::kDone;
    Record r(now, JobOp(job));
    if (job.kind == Job::kScan)
      r.Number("station", job.var.station);
    else
      r.Variable(job.var);
    r.Status(ok, job.code);
    if (job.kind == Job::kWrite) {
      r.Values("values", job.written);
      if (job.written != job.values) r.Values("requested", job.values);
    } else if (ok && job.kind == Job::kRead) {
      AddValue(r, job.var, job.bytes, hex_);
    }
    if (ok && job.kind == Job::kScan)
      r.Fixed("round_trip_ms", job.roundTripMs, 2);
    if (!job.reason.empty()) r.Text("reason", job.reason);
    Emit(r);
  }

 protected:
  void LineRecord(const Record& r) override { Emit(r); }

 private:
  void Emit(const Record& r) {
    console_.Out((csv_ ? r.CsvRow() : r.Json()) + "\n");
  }
  bool csv_;
  bool hex_;
};

// No values: failures only, on standard error, naming what failed.
class QuietReporter : public BaseReporter {
 public:
  using BaseReporter::BaseReporter;

  void VariableSettled(const VariableState& s, int code, double) override {
    if (!Succeeded(s, code))
      Failed("poll", s.var,
             FailureText(s, code) + " (code " + std::to_string(code) + ")");
  }

  void JobFinished(const Job& job, double) override {
    if (job.state != Job::kDone) Failed(JobOp(job), job.var, job.reason);
  }

 private:
  void Failed(const char* op, const Variable& v, const std::string& why) {
    console_.Err(std::string("zumik-poll: ") + op + " " + v.label +
                 ", station " + std::to_string(v.station) + ": " + why + "\n");
  }
};

// The live table: one row per variable, then the one-shot reads, writes
// and scanned stations. On a terminal it redraws in place at most ten times
// a second; elsewhere it is printed once, at the end.
class TableReporter : public BaseReporter {
 public:
  TableReporter(Console& console, bool trace, bool live, const Options& o,
                int width)
      : BaseReporter(console, trace),
        live_(live),
        width_(width),
        via_(o.via),
        frames_(o.binary ? "binary" : "ASCII") {
    table_.hex = o.hex;
    table_.header =
        "zumik-poll  " + o.device + "  " + serial::SettingsText(o.serial) +
        "  " + frames_ + "  " +
        (o.singleStation ? "single-station " + std::to_string(o.station)
                         : std::string("multi-station"));
    for (const Variable& v : o.cyclic) {
      VariableState s;
      s.var = v;
      s.index = table_.rows.size();
      table_.rows.push_back(s);
    }
  }

  // A lent line is the gateway's: its name and settings come from it.
  void Started(const RunInfo& info) override {
    if (!via_.empty())
      table_.header = "zumik-poll  " + info.device + "  " + info.settings +
                      "  " + frames_ + "  via " + via_;
    BaseReporter::Started(info);
  }

  void VariableSettled(const VariableState& s, int, double) override {
    if (s.index < table_.rows.size()) table_.rows[s.index] = s;
    dirty_ = true;
  }

  void JobFinished(const Job& job, double) override {
    table_.jobs.push_back(job);
    dirty_ = true;
  }

  void PassDone(long passes) override {
    table_.passes = passes;
    dirty_ = true;
  }

  void LineLost(const std::string& device, const std::string& reason,
                bool reopening, double now) override {
    table_.lineGoneAt = now;
    drawnAt_ = now;
    BaseReporter::LineLost(device, reason, reopening, now);
  }

  void LineBack(const std::string& device, double outage, double now) override {
    table_.lineGoneAt = -1;
    drawnAt_ = now;
    BaseReporter::LineBack(device, outage, now);
  }

  // Ages grow without an exchange (during an outage above all): the table
  // is drawn again whenever what it shows has changed.
  void Tick(double now) override {
    if (!live_ || now - drawnAt_ < 0.1) return;
    std::vector<std::string> lines = Lines(now);
    if (dirty_ || lines != drawn_) Draw(lines, now);
  }

  void Finish(double now) override { Draw(Lines(now), now); }

 protected:
  // Messages go above the table: erase it, write the message and draw the
  // table again below it, so that no copy of an earlier drawing stays.
  void Message(const std::string& line) override {
    if (!live_ || drawn_.empty()) return BaseReporter::Message(line);
    console_.Out(Erase());
    drawn_.clear();
    BaseReporter::Message(line);
    Draw(Lines(drawnAt_), drawnAt_);
  }

 private:
  std::vector<std::string> Lines(double now) const {
    return TableLines(table_, now, live_ ? TerminalWidth(width_) : width_);
  }

  // Back to the first line of the last drawing, and clear below it.
  std::string Erase() const {
    return drawn_.empty()
               ? ""
               : "\x1b[" + std::to_string(drawn_.size()) + "A\r\x1b[J";
  }

  void Draw(const std::vector<std::string>& lines, double now) {
    std::string text = live_ ? Erase() : "";
    for (const std::string& line : lines) text += line + "\n";
    console_.Out(text);
    drawn_ = lines;
    drawnAt_ = now;
    dirty_ = false;
  }

  bool live_;
  int width_;
  std::string via_;
  std::string frames_;
  Table table_;
  bool dirty_ = true;
  double drawnAt_ = -1;
  std::vector<std::string> drawn_;  // the lines on the screen
};

}  // namespace

const char* JobOp(const Job& job) {
  switch (job.kind) {
    case Job::kWrite:
      return "write";
    case Job::kScan:
      return "scan";
    default:
      return "read";
  }
}

bool Console::closedPipe() const { return error_ == EPIPE; }

void Console::Put(std::FILE* f, const std::string& text) {
  if (failed()) return;
  const bool written = std::fputs(text.c_str(), f) >= 0;
  if (std::fflush(f) != 0 || !written) error_ = errno != 0 ? errno : EIO;
}

const std::vector<std::string>& RecordFields() {
  static const std::vector<std::string> kFields = {
      "time",          "t",         "op",      "var",
      "station",       "area",      "address", "count",
      "status",        "code",      "values",  "bytes",
      "requested",     "exchanges", "reads",   "failures",
      "round_trip_ms", "outage_s",  "device",  "reason"};
  return kFields;
}

std::string Milliseconds(double ms) { return Seconds(ms, 2) + " ms"; }

std::string ValueText(const Variable& v, const std::string& bytes, bool hex) {
  return v.area == 0 && !hex ? FormatSingles(SinglesFromBytes(bytes))
                             : HexBytes(bytes);
}

std::string StatisticsLine(const Statistics& s) {
  std::string line =
      "statistics: " + Plural(s.exchanges, "exchange", "exchanges") + ", " +
      Plural(s.failures, "failure", "failures") + ", " +
      Plural(s.retries, "retry", "retries") + ", round trip ";
  if (s.answered > 0) {
    const double mean = s.roundTripSumMs / double(s.answered);
    line += "mean " + Milliseconds(mean) + ", worst " +
            Milliseconds(s.roundTripWorstMs);
  } else {
    line += "n/a";
  }
  if (s.lateBytes > 0)
    line += ", " + Plural(s.lateBytes, "late byte", "late bytes");
  if (s.overruns > 0)
    line += ", " + Plural(s.overruns, "pass", "passes") + " longer than -i";
  if (s.unsent > 0)
    line += ", " + Plural(s.unsent, "read", "reads") +
            " of probed stations not sent";
  if (s.refused > 0)
    line += ", " + Plural(s.refused, "request", "requests") +
            " the gateway did not send";
  // A run that ends with the line has no outage time to tell.
  if (s.outages > 0)
    line += ", line lost " + Plural(s.outages, "time", "times");
  if (s.outageSeconds > 0) line += " for " + Seconds(s.outageSeconds, 2) + " s";
  return line;
}

std::unique_ptr<Reporter> MakeReporter(const Options& options, Console& console,
                                       bool outIsTerminal, int width) {
  const bool trace = options.trace;
  if (options.quiet)
    return std::unique_ptr<Reporter>(new QuietReporter(console, trace));
  OutputFormat format = options.format;
  if (format == OutputFormat::kAuto)
    format = outIsTerminal ? OutputFormat::kTable : OutputFormat::kJson;
  if (format == OutputFormat::kJson || format == OutputFormat::kCsv)
    return std::unique_ptr<Reporter>(new RecordReporter(
        console, trace, format == OutputFormat::kCsv, options.hex));
  // The trace shares the terminal; redrawing in place would tear it.
  const bool live = outIsTerminal && !trace;
  return std::unique_ptr<Reporter>(
      new TableReporter(console, trace, live, options, width));
}

}  // namespace zpoll
