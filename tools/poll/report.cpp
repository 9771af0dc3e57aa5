#include "report.h"

#include <time.h>

#include <cstdio>
#include <vector>

#include "values.h"

namespace zpoll {

namespace {

bool Decoded(const Variable& v, bool hex) { return v.area == 0 && !hex; }

std::string JsonValues(const std::string& bytes) {
  std::string out = "[";
  const std::vector<float> values = SinglesFromBytes(bytes);
  for (size_t i = 0; i < values.size(); ++i)
    out += (i ? "," : "") + JsonSingle(values[i]);
  return out + "]";
}

std::string JsonValueFields(const Variable& v, const std::string& bytes,
                            bool hex) {
  std::string out;
  if (v.area == 0) out += ",\"values\":" + JsonValues(bytes);
  if (!Decoded(v, hex)) out += ",\"bytes\":" + JsonString(HexBytes(bytes));
  return out;
}

std::string Seconds(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", t);
  return text;
}

const char* JobOp(const Job& job) {
  return job.kind == Job::kWrite ? "write" : "read";
}

std::string JobValue(const Job& job, bool hex) {
  if (job.kind == Job::kWrite) return FormatSingles(job.values);
  return job.state == Job::kDone ? ValueText(job.var, job.bytes, hex) : "";
}

class BaseReporter : public Reporter {
 public:
  explicit BaseReporter(FILE* out) : out_(out) {}
  bool Broken() const override { return std::ferror(out_) != 0; }

 protected:
  void Line(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }
  FILE* out_;
};

class JsonReporter : public BaseReporter {
 public:
  JsonReporter(FILE* out, bool hex) : BaseReporter(out), hex_(hex) {}

  void VariableSettled(const VariableState& s, int code, double now) override {
    const bool ok = !IsFinalFailure(code);
    std::string line = Head(now, "poll", s.var) +
                       ",\"status\":" + (ok ? "\"ok\"" : "\"failed\"") +
                       ",\"code\":" + std::to_string(code);
    if (ok)
      line += JsonValueFields(s.var, s.bytes, hex_);
    else
      line += ",\"reason\":" + JsonString(ResultName(code));
    line += ",\"exchanges\":" + std::to_string(s.exchanges) +
            ",\"failures\":" + std::to_string(s.failures) + "}";
    Line(line);
  }

  void JobFinished(const Job& job, double now) override {
    const bool ok = job.state == Job::kDone;
    std::string line = Head(now, JobOp(job), job.var) +
                       ",\"status\":" + (ok ? "\"ok\"" : "\"failed\"") +
                       ",\"code\":" + std::to_string(job.code);
    if (job.kind == Job::kWrite)
      line += ",\"values\":" + JsonValues(BytesFromSingles(job.values));
    else if (ok)
      line += JsonValueFields(job.var, job.bytes, hex_);
    if (!ok) line += ",\"reason\":" + JsonString(job.reason);
    Line(line + "}");
  }

 private:
  std::string Head(double now, const char* op, const Variable& v) const {
    return "{\"time\":\"" + Timestamp() + "\",\"t\":" + Seconds(now) +
           ",\"op\":\"" + op + "\",\"var\":" + JsonString(v.label) +
           ",\"station\":" + std::to_string(v.station) +
           ",\"area\":" + std::to_string(v.area) +
           ",\"address\":" + std::to_string(v.address);
  }
  bool hex_;
};

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

class CsvReporter : public BaseReporter {
 public:
  CsvReporter(FILE* out, bool hex) : BaseReporter(out), hex_(hex) {
    Line("time,t,op,variable,status,code,value,exchanges,failures,detail");
  }

  void VariableSettled(const VariableState& s, int code, double now) override {
    const bool ok = !IsFinalFailure(code);
    Row(now, "poll", s.var.label, ok, code,
        ok ? ValueText(s.var, s.bytes, hex_) : "", std::to_string(s.exchanges),
        std::to_string(s.failures), ok ? "" : ResultName(code));
  }

  void JobFinished(const Job& job, double now) override {
    Row(now, JobOp(job), job.var.label, job.state == Job::kDone, job.code,
        JobValue(job, hex_), "", "", job.reason);
  }

 private:
  void Row(double now, const char* op, const std::string& label, bool ok,
           int code, const std::string& value, const std::string& exchanges,
           const std::string& failures, const std::string& detail) {
    Line(Timestamp() + "," + Seconds(now) + "," + op + "," + CsvField(label) +
         "," + (ok ? "ok" : "failed") + "," + std::to_string(code) + "," +
         CsvField(value) + "," + exchanges + "," + failures + "," +
         CsvField(detail));
  }
  bool hex_;
};

class QuietReporter : public Reporter {
 public:
  void VariableSettled(const VariableState&, int, double) override {}
  void JobFinished(const Job&, double) override {}
};

std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text + " "
                              : text + std::string(width - text.size(), ' ');
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() >= width ? " " + text
                              : std::string(width - text.size(), ' ') + text;
}

// The live table: one row per variable, then the one-shot reads and writes.
// On a terminal it redraws in place at most ten times a second; elsewhere
// it is printed once, at the end.
class TableReporter : public BaseReporter {
 public:
  TableReporter(FILE* out, bool live, bool hex, const std::string& header,
                const std::vector<Variable>& variables)
      : BaseReporter(out), live_(live), hex_(hex), header_(header) {
    for (const Variable& v : variables) {
      VariableState s;
      s.var = v;
      s.index = rows_.size();
      rows_.push_back(s);
    }
  }

  void VariableSettled(const VariableState& s, int, double) override {
    if (s.index < rows_.size()) rows_[s.index] = s;
    dirty_ = true;
  }

  void JobFinished(const Job& job, double) override {
    jobs_.push_back(job);
    dirty_ = true;
  }

  void PassDone(long passes) override {
    passes_ = passes;
    dirty_ = true;
  }

  void Tick(double now) override {
    if (live_ && dirty_ && now - drawnAt_ >= 0.1) Draw(now);
  }

  void Finish(double now) override { Draw(now); }

 private:
  std::vector<std::string> Lines(double now) const {
    std::vector<std::string> lines;
    lines.push_back(header_ + "  pass " + std::to_string(passes_));
    lines.push_back(Pad("VARIABLE", 14) + Pad("VALUE", 26) + PadLeft("AGE", 7) +
                    PadLeft("EXCH", 8) + PadLeft("FAIL", 6) + "  LAST");
    for (const VariableState& s : rows_) {
      const std::string value =
          s.hasValue ? ValueText(s.var, s.bytes, hex_) : "-";
      const double age = s.updatedAt < 0 ? -1 : now - s.updatedAt;
      const std::string last = s.lastCode < 0 ? "-" : ResultName(s.lastCode);
      lines.push_back(Pad(s.var.label, 14) + Pad(value, 26) +
                      PadLeft(FormatAge(age), 7) +
                      PadLeft(std::to_string(s.exchanges), 8) +
                      PadLeft(std::to_string(s.failures), 6) + "  " + last);
    }
    for (const Job& job : jobs_) {
      std::string line = Pad(JobOp(job), 6) + Pad(job.var.label, 14) +
                         Pad(JobValue(job, hex_), 20) +
                         (job.state == Job::kDone ? "ok" : "failed");
      if (!job.reason.empty()) line += ": " + job.reason;
      lines.push_back(line);
    }
    return lines;
  }

  void Draw(double now) {
    const std::vector<std::string> lines = Lines(now);
    std::string text;
    // Back to the first line of the last drawing, and clear below it.
    if (live_ && drawnLines_ > 0)
      text += "\x1b[" + std::to_string(drawnLines_) + "A\r\x1b[J";
    for (const std::string& line : lines) text += line + "\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    drawnLines_ = int(lines.size());
    drawnAt_ = now;
    dirty_ = false;
  }

  bool live_;
  bool hex_;
  std::string header_;
  std::vector<VariableState> rows_;
  std::vector<Job> jobs_;
  long passes_ = 0;
  bool dirty_ = true;
  double drawnAt_ = -1;
  int drawnLines_ = 0;
};

}  // namespace

std::string Timestamp() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm utc;
  gmtime_r(&ts.tv_sec, &utc);
  char text[40];
  const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", ts.tv_nsec / 1000000);
  return text;
}

std::string ValueText(const Variable& v, const std::string& bytes, bool hex) {
  return Decoded(v, hex) ? FormatSingles(SinglesFromBytes(bytes))
                         : HexBytes(bytes);
}

std::string StatisticsLine(const Statistics& s) {
  const double mean =
      s.answered > 0 ? s.roundTripSumMs / double(s.answered) : 0;
  char text[200];
  std::snprintf(text, sizeof text,
                "statistics: %ld exchanges, %ld failures, %ld retries, round "
                "trip mean %.2f ms, worst %.2f ms",
                s.exchanges, s.failures, s.retries, mean, s.roundTripWorstMs);
  return text;
}

std::unique_ptr<Reporter> MakeReporter(const Options& options, FILE* out,
                                       bool outIsTerminal,
                                       const std::string& header) {
  if (options.quiet) return std::unique_ptr<Reporter>(new QuietReporter());
  OutputFormat format = options.format;
  if (format == OutputFormat::kAuto)
    format = outIsTerminal ? OutputFormat::kTable : OutputFormat::kJson;
  switch (format) {
    case OutputFormat::kJson:
      return std::unique_ptr<Reporter>(new JsonReporter(out, options.hex));
    case OutputFormat::kCsv:
      return std::unique_ptr<Reporter>(new CsvReporter(out, options.hex));
    default:
      break;
  }
  // The trace shares the terminal; redrawing in place would tear it.
  const bool live = outIsTerminal && !options.trace;
  return std::unique_ptr<Reporter>(
      new TableReporter(out, live, options.hex, header, options.cyclic));
}

}  // namespace zpoll
