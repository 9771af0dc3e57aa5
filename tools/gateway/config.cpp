/*
 * Reads the gateway's YAML file into a Config, or gives the problems found in it, each with its
 * line and column. LoadConfig() parses the text, settles the frames, then has ReadKeys() match
 * each map against a table of Key rows, whose readers check one value, store it and may read a
 * nested section by a table of its own. Keys come in any order, so checks across keys run after
 * their map was read. The Checker passed along gathers the problems and holds what the readers
 * share: the frames, the names taken, the variable count. A refused value does not end the
 * reading; the load fails at the end if anything was reported. The rest makes default ids, the
 * store's file names and the text describing an accepted configuration.
 */
#include "config.h"

#include <arpa/inet.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "bounded_file.h"
#include "command_line.h"
#include "instrument.h"
#include "net_address.h"
#include "port.h"
#include "read_plan.h"

namespace gateway {

namespace {

// Collects the problems of one file, each with its place, and knows what
// the rest of the file decides for the part being read.
class Checker {
 public:
  Checker(const std::string& file, const std::string& text)
      : file_(file), text_(text) {}

  // Counting goes on after the text stops growing, so that problems() can tell the rest: of 53
  // problems 50 are written out and the last line says "and 3 more problems". The parser counts
  // lines and columns from 0, the messages from 1.
  void Problem(const YAML::Mark& at, const std::string& what) {
    ++count_;
    if (count_ > kMostProblems) return;
    // A node the parser made without a place (the empty document) is at
    // the file's start.
    const YAML::Mark place = at.line < 0 ? YAML::Mark() : at;
    problems_ += file_ + ":" + std::to_string(place.line + 1) + ":" +
                 std::to_string(place.column + 1) + ": " + what + "\n";
  }
  // A null node's mark lies after the spot to look at, so it goes through NullPlace() first; any
  // other node is placed by its own mark.
  void Problem(const YAML::Node& n, const std::string& what) {
    Problem(n.IsNull() ? NullPlace(n.Mark()) : n.Mark(), what);
  }
  bool ok() const { return count_ == 0; }
  std::string problems() const {
    if (count_ <= kMostProblems) return problems_;
    return problems_ + file_ + ": and " +
           std::to_string(count_ - kMostProblems) + " more problems\n";
  }

  // Text(), Int(), Number() and Bool() keep one contract: a value that does not fit is reported at
  // its node, *out keeps what it held, and false lets the caller skip what needs the value. A
  // number or a bool is a scalar too and passes here as the text it was written in.
  bool Text(const YAML::Node& n, std::string* out) {
    if (!n.IsScalar() || n.Scalar().empty()) {
      Problem(n, "expected a text");
      return false;
    }
    *out = n.Scalar();
    return true;
  }

  // Both bounds are included. A key left out never comes here, so a default may lie outside them:
  // value_expiry_s takes 1 or more from the file, and 0 in the struct stays the sign of no expiry.
  bool Int(const YAML::Node& n, int lo, int hi, int* out) {
    int v = 0;
    if (!n.IsScalar() || !YAML::convert<int>::decode(n, v) || v < lo ||
        v > hi) {
      Problem(n, "expected a whole number from " + std::to_string(lo) + " to " +
                     std::to_string(hi));
      return false;
    }
    *out = v;
    return true;
  }

  // YAML can write infinities and not-a-number (.inf, .nan), and the parser converts them. They
  // are refused here, because the comparisons of limits further on have no sensible answer for
  // them.
  bool Number(const YAML::Node& n, double* out) {
    double v = 0;
    if (!n.IsScalar() || !YAML::convert<double>::decode(n, v) ||
        !std::isfinite(v)) {
      Problem(n, "expected a finite number");
      return false;
    }
    *out = v;
    return true;
  }

  bool Bool(const YAML::Node& n, bool* out) {
    bool v = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v)) {
      Problem(n, "expected true or false");
      return false;
    }
    *out = v;
    return true;
  }

  bool binary = false;                      // the file's frames, read first
  // The mark serves two later messages: where a name was taken first, and where a name stands that
  // Home Assistant's discovery cannot use.
  std::map<std::string, YAML::Mark> names;  // variables so far
  // Raised before the limit is tested, so it ends one above kMostVariables when the limit was
  // passed; ReadGroups() takes that as the sign to stop.
  std::size_t variables = 0;                // read so far, in all groups

 private:
  // A file with an error on every line still gives a screen to read.
  static constexpr std::size_t kMostProblems = 50;

  // The parser marks an empty value (a key with nothing after its colon,
  // a list item of a bare '-') where the next token starts, often on the
  // next line: the place is the ':' or '-' before it.
  YAML::Mark NullPlace(const YAML::Mark& next) const {
    // A mark with no position, or one beyond the text, gives nothing to search from and is handed
    // back as it came.
    if (next.pos < 0 || std::size_t(next.pos) > text_.size()) return next;
    std::size_t at = std::size_t(next.pos);
    // Goes backwards from the next token. With "unit:" on one line and "scale: 2" on the next, the
    // mark is at the 's'; the walk passes the indent and the line end and stops at the ':' after
    // "unit".
    while (at > 0) {
      const char ch = text_[at - 1];
      if (ch == ':' || ch == '-') return MarkAt(at - 1);
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '{' ||
          ch == '[' || ch == ',') {
        --at;
        continue;
      }
      // Inside a comment: go on before its '#'.
      const std::size_t lineStart = text_.rfind('\n', at - 1);
      // From the start of this line (or its preceding line end) the first '#' is looked for.
      // Without one before `at`, the character met belongs to no comment, and the parser's own
      // mark is kept.
      const std::size_t from = lineStart == std::string::npos ? 0 : lineStart;
      const std::size_t hash = text_.find('#', from);
      if (hash == std::string::npos || hash >= at) return next;
      // `at` gets smaller with every turn, so the walk ends. Several comment lines in a row are
      // passed one after another this way.
      at = hash;
    }
    return next;
  }
  YAML::Mark MarkAt(std::size_t pos) const {
    YAML::Mark m;
    m.pos = int(pos);
    // At position 0 there is no line end to look for, and pos - 1 would wrap round to the largest
    // value and search from the end of the text.
    const std::size_t lineStart =
        pos == 0 ? std::string::npos : text_.rfind('\n', pos - 1);
    m.line = int(std::count(text_.begin(), text_.begin() + long(pos), '\n'));
    m.column = int(lineStart == std::string::npos ? pos : pos - lineStart - 1);
    return m;
  }

  std::string file_;
  // A reference, not a copy: the text must outlive the Checker. In LoadConfig() both are locals
  // and the text is declared first.
  const std::string& text_;
  std::string problems_;
  std::size_t count_ = 0;
};

// A key of a map, how to read its value into T, and whether it must be
// there. A section of the file is a table of these: a new key is a row.
template <typename T>
struct Key {
  const char* name;
  bool required;
  // A plain function pointer, so a row's lambda cannot capture anything: what a reader needs
  // beyond its node comes through the Checker or *out. ReadKeys() calls it at most once for a map.
  void (*read)(Checker& c, const YAML::Node& value, T* out);
};

// Built from the table itself, so a new row shows up in the messages without further work.
template <typename T, std::size_t N>
std::string Allowed(const Key<T> (&keys)[N]) {
  std::string text;
  for (const Key<T>& k : keys)
    text += (text.empty() ? "" : ", ") + std::string(k.name);
  return text;
}

// The readers run in the order of the file, not of the table, so none may count on another key of
// its map having been read. A problem does not stop the loop: *out is filled as far as the values
// are good.
template <typename T, std::size_t N>
void ReadKeys(Checker& c, const YAML::Node& map, const std::string& what,
              const Key<T> (&keys)[N], T* out) {
  // A section with nothing after its colon is null, not a map, and is refused here as well.
  if (!map.IsMap()) {
    c.Problem(map, what + " must be a map of keys (" + Allowed(keys) + ")");
    return;
  }
  // The parser keeps a key given twice, and a lookup finds the first:
  // the second would be ignored without a word.
  std::map<std::string, YAML::Mark> given;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // A key that is itself a list or a map gets the empty name, which matches no row, and so is
    // reported as unknown.
    const std::string name = it->first.IsScalar() ? it->first.Scalar() : "";
    const Key<T>* key = nullptr;
    for (const Key<T>& k : keys)
      if (name == k.name) key = &k;
    const auto first = given.find(name);
    if (key == nullptr) {
      c.Problem(it->first, "unknown key '" + name + "' in " + what +
                               " (allowed: " + Allowed(keys) + ")");
    } else if (first != given.end()) {
      c.Problem(it->first, "the key '" + name + "' is given twice in " + what +
                               " (first at line " +
                               std::to_string(first->second.line + 1) +
                               ", column " +
                               std::to_string(first->second.column + 1) + ")");
    } else {
      // Reached by the first occurrence of a known key alone. Its mark lets a second one be
      // reported with the place of the first; the second value is not read.
      given[name] = it->first.Mark();
      key->read(c, it->second, out);
    }
  }
  // Presence is what counts: a required key whose value was refused has its problem already and is
  // not called lacking too.
  for (const Key<T>& k : keys)
    if (k.required && !map[k.name])
      c.Problem(map, what + " lacks the key '" + k.name + "'");
}

// A topic level of our own: no wildcard, no separator, nothing a
// subscriber's shell or the broker would read otherwise.
bool IsTopicWord(const std::string& s) {
  // An empty word would make an empty topic level. The cast below is needed because isalnum() is
  // undefined for negative values, which a plain char holding a byte of 128 or more can be.
  if (s.empty()) return false;
  for (char ch : s)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
          ch == '-' || ch == '.'))
      return false;
  return true;
}

// "plant/line1" passes; "/plant" and "plant//line1" fail on an empty level. getline() gives no
// empty piece after a trailing '/', so "plant/" takes the test of the last character. n > 0 must
// stand before that test, as back() of an empty text is undefined.
bool IsPrefix(const std::string& s) {
  std::stringstream levels(s);
  std::string level;
  int n = 0;
  while (std::getline(levels, level, '/')) {
    if (!IsTopicWord(level)) return false;
    ++n;
  }
  return n > 0 && s.back() != '/';
}

// Names the gateway's own topics take under the prefix.
bool IsReserved(const std::string& name) {
  // Variables sit directly under the prefix too, so one of these names would share its topic with
  // the gateway's own messages.
  return name == "status" || name == "station";
}

const char* const kTopicWordRule = "letters, digits, '_', '-' and '.' only";

// Beyond these a topic would be longer than any consumer expects to
// show; a prefix and a name within them keep every topic of the gateway
// (PREFIX/NAME/set/result) far inside MQTT's 65535 bytes.
constexpr std::size_t kLongestName = 128;
// The longest topic of that form is 256 + 1 + 128 + 11 = 396 bytes, the 11 being "/set/result".
constexpr std::size_t kLongestPrefix = 256;

// A text of at most `most` bytes, the start of a longer one in a message.
bool ShortEnough(Checker& c, const YAML::Node& n, const std::string& text,
                 std::size_t most, const char* what) {
  // Counted in bytes, and `most` itself still passes. Callers ask this before they test the
  // characters, so an overlong text gives one problem and is not repeated in full by the next
  // message.
  if (text.size() <= most) return true;
  c.Problem(n, std::string(what) + " of " + std::to_string(text.size()) +
                   " characters ('" + text.substr(0, 20) + "...'): at most " +
                   std::to_string(most));
  return false;
}

// A name enters c.names only after it passed the length, the characters and the test for a second
// use. The map lives in the Checker, so names are unique over all groups, not just within one.
void ReadName(Checker& c, const YAML::Node& n, VariableConfig* v) {
  if (!c.Text(n, &v->name)) return;
  if (!ShortEnough(c, n, v->name, kLongestName, "a name")) return;
  if (!IsTopicWord(v->name) || IsReserved(v->name)) {
    c.Problem(n, "'" + v->name + "' is no variable name (" + kTopicWordRule +
                     "; not 'status' or 'station')");
    return;
  }
  auto seen = c.names.find(v->name);
  if (seen != c.names.end()) {
    c.Problem(n, "the name '" + v->name + "' is taken (line " +
                     std::to_string(seen->second.line + 1) + ")");
    return;
  }
  c.names[v->name] = n.Mark();
}

void ReadParameter(Checker& c, const YAML::Node& n, VariableConfig* v) {
  std::string text;
  if (!c.Text(n, &text)) return;
  if (c.binary) {
    c.Problem(n,
              "'parameter' names an ASCII parameter; binary frames read "
              "a 'register' (AREA:ADDRESS:COUNT)");
    return;
  }
  std::string error;
  const int index = host::FindParameter(text, &error);
  if (index < 0) {
    c.Problem(n, error);
    return;
  }
  // The parameter's index stands where a binary variable has its register address; WhatItReads()
  // turns it back into the parameter's name.
  v->var.area = 0;
  v->var.address = index;
  v->var.count = host::kRegistersPerValue;
}

// AREA:ADDRESS:COUNT of a binary value: area 0, where the instrument keeps
// its values as singles of two registers.
void ReadRegister(Checker& c, const YAML::Node& n, VariableConfig* v) {
  std::string text;
  if (!c.Text(n, &text)) return;
  if (!c.binary) {
    c.Problem(n,
              "'register' is for binary frames; ASCII frames read a "
              "'parameter' (PV, SP, ...)");
    return;
  }
  int area = -1, address = -1, count = -1;
  char tail = 0;
  // The %c catches anything after the third number: "0:10:2" converts three items and passes,
  // "0:10:2x" converts four and "0:10" two, and both are refused.
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &area, &address, &count, &tail) !=
          3 ||
      area != 0 || address < 0 || address > 65535 ||
      count != host::kRegistersPerValue) {
    c.Problem(n, "'" + text +
                     "' is no register of a value (allowed: "
                     "0:ADDRESS:2, a single in area 0, ADDRESS 0 to 65535)");
    return;
  }
  v->var.area = area;
  v->var.address = address;
  v->var.count = count;
}

// ASCII frames carry each parameter as the decimal number the instrument
// shows: the keys that say how registers read are for binary frames.
bool NeedsBinary(Checker& c, const YAML::Node& n, const char* key) {
  // Callers join it with && before they parse the value, so under ASCII frames the coding keeps
  // its default and one problem is told, not a second one about the value itself.
  if (c.binary) return true;
  c.Problem(n, std::string("'") + key +
                   "' says how a binary register pair reads; ASCII frames "
                   "carry each parameter as the number the instrument "
                   "shows");
  return false;
}

void ReadType(Checker& c, const YAML::Node& n, VariableConfig* v) {
  std::string text;
  if (!c.Text(n, &text)) return;
  if (!ParseType(text, &v->coding.type)) {
    c.Problem(n, "unknown type '" + text +
                     "' (allowed: float32, int32, uint32, int16, uint16, "
                     "bool; float is float32)");
    return;
  }
  // Under ASCII frames the key may still say float32, or float for the same; what else ParseType()
  // knows is refused here.
  if (!c.binary && v->coding.type != ValueType::kFloat32)
    c.Problem(n, "type " + text +
                     " needs binary frames; ASCII frames carry each "
                     "parameter as the number the instrument shows "
                     "(float32)");
}

// 'parameter' and 'register' are not marked as required, because the frames decide which one is
// needed: ReadVariable() asks for the right one, and the reader of the other refuses it.
const Key<VariableConfig> kVariableKeys[] = {
    {"name", true, ReadName},
    {"station", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       // Replaces the station 1 that ReadVariable() sets before the keys are read.
       c.Int(n, 0, host::kMaxStation, &v->var.station);
     }},
    {"parameter", false, ReadParameter},
    {"register", false, ReadRegister},
    {"type", false, ReadType},
    {"byte_order", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       std::string text;
       if (c.Text(n, &text) && NeedsBinary(c, n, "byte_order") &&
           !ParseOrder(text, &v->coding.order))
         c.Problem(n, "unknown byte order '" + text +
                          "' (allowed: ABCD, BADC, CDAB, DCBA: the word's "
                          "bytes from the most significant, A, as they come "
                          "off the line)");
     }},
    {"half", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       std::string text;
       if (c.Text(n, &text) && NeedsBinary(c, n, "half") &&
           !ParseHalf(text, &v->coding.half))
         c.Problem(n, "unknown half '" + text + "' (allowed: low, high)");
     }},
    {"bit", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       // Whether the variable is a bool at all cannot be asked here, since 'type' may come later
       // in the file; CheckCoding() does it.
       if (NeedsBinary(c, n, "bit")) c.Int(n, 0, 31, &v->coding.bit);
     }},
    {"scale", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       // The chain stops at the first failure, so the comparison with 0 sees a number that was
       // really read.
       if (NeedsBinary(c, n, "scale") && c.Number(n, &v->coding.scale) &&
           v->coding.scale == 0)
         c.Problem(n, "a scale of 0 would read every value as the offset");
     }},
    {"offset", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       if (NeedsBinary(c, n, "offset")) c.Number(n, &v->coding.offset);
     }},
    {"unit", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       c.Text(n, &v->unit);
     }},
    {"deadband", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       if (c.Number(n, &v->deadband) && v->deadband < 0)
         c.Problem(n, "a deadband is 0 or more");
     }},
    {"writable", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       c.Bool(n, &v->writable);
     }},
    {"min", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       // True only for a number that was read. After a bad min or max the comparisons between the
       // two are left out, not made with a default.
       v->hasMin = c.Number(n, &v->min);
     }},
    {"max", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       v->hasMax = c.Number(n, &v->max);
     }},
    {"decimals", false,
     [](Checker& c, const YAML::Node& n, VariableConfig* v) {
       // The upper bound is the 6 at which DecimalsOf() stops too, so a default never lies beyond
       // what this key could set.
       c.Int(n, 0, 6, &v->decimals);
     }},
};

// The fewest tenths that are min or more: what an ASCII write frame
// carries of a value at min.
long TenthsFrom(double min) {
  // For min 12.34 this is 123.4 rounded up, 124, and the first value to send is 12.4. min * 10 can
  // come out slightly off in binary arithmetic; the two loops settle it against t / 10, the same
  // form CheckLimits() compares with max.
  long t = long(std::ceil(min * 10));
  while (double(t - 1) / 10 >= min) --t;
  while (double(t) / 10 < min) ++t;
  return t;
}

// What a limit of a binary variable may be: what its type stands for. A
// single's own words for the default.
std::string BeyondTheType(const ValueCoding& coding, double limit) {
  // Gives the end of a sentence that CheckLimits() starts with the key and its value, or an empty
  // text when the limit fits. A limit right on either bound fits.
  double least = 0, most = 0;
  ValueSpan(coding, &least, &most);
  if (limit >= least && limit <= most) return "";
  if (coding.type == ValueType::kFloat32 && !coding.scaled())
    return " is beyond what a single holds";
  return " is beyond what " + Named(coding.type) + " stands for" +
         (coding.scaled() ? " with its scale and offset" : "") + " (" +
         NumberText(least) + " to " + NumberText(most) + ")";
}

// Limits a set could never be sent at, which would only hide that: beyond
// what the frames or the type carry, or a range that holds no value with
// one decimal for ASCII frames.
void CheckLimits(Checker& c, const YAML::Node& n, const VariableConfig& v) {
  const double most = double(kAsciiWriteMostTenths) / 10;
  // Goes false when a limit is out of range. The test for an empty range is then skipped, so
  // TenthsFrom() gets only limits that a frame can carry and its conversion to long cannot
  // overflow.
  bool held = true;
  const auto check = [&](const char* key, bool has, double limit) {
    if (!has) return;
    const std::string beyond =
        c.binary ? BeyondTheType(v.coding, limit)
        : limit >= 0 && limit <= most
            ? ""
            : " is outside what an ASCII write frame carries (0.0 to 999.9, "
              "one decimal)";
    if (beyond.empty()) return;
    held = false;
    c.Problem(n[key], std::string(key) + " " + n[key].Scalar() + beyond);
  };
  check("min", v.hasMin, v.min);
  check("max", v.hasMax, v.max);
  // min 12.34 with max 12.38 is in order, yet the first tenth from min up is 12.4, above max: no
  // set could ever go out.
  if (held && !c.binary && v.hasMin && v.hasMax &&
      double(TenthsFrom(v.min)) / 10 > v.max)
    c.Problem(n, "no value from min " + n["min"].Scalar() + " to max " +
                     n["max"].Scalar() +
                     " goes out in an ASCII write frame, which carries one "
                     "decimal");
}

// The keys that belong to some types only, and what each type needs.
void CheckCoding(Checker& c, const YAML::Node& n, const VariableConfig& v) {
  // Runs once all keys of the variable were read, and asks the node whether a key was given: the
  // coding alone does not tell a written "bit: 0" from a default.
  const ValueType type = v.coding.type;
  const bool half = type == ValueType::kInt16 || type == ValueType::kUInt16;
  if (n["half"] && !half)
    c.Problem(n["half"],
              "'half' names the half of the word an int16 or uint16 reads");
  if (n["bit"] && type != ValueType::kBool)
    c.Problem(n["bit"], "'bit' names the bit a bool reads");
  if (type != ValueType::kBool) return;
  if (!n["bit"])
    c.Problem(n["type"],
              "a bool reads one bit: give 'bit: N' (0 to 31, 0 the least "
              "significant of the word in its byte order)");
  // One message for the pair, placed at scale if that is there and at offset otherwise; min and
  // max below are handled alike.
  if (n["scale"] || n["offset"])
    c.Problem(n[n["scale"] ? "scale" : "offset"],
              "a bool is 0 or 1: scale and offset do not apply");
  if (n["min"] || n["max"])
    c.Problem(n[n["min"] ? "min" : "max"],
              "a bool is written 0 or 1: min and max do not apply");
}

// Returns a variable even when parts of it were refused, so that the ones after it are checked in
// the same run. The counted problem makes LoadConfig() fail in the end.
VariableConfig ReadVariable(Checker& c, const YAML::Node& n) {
  VariableConfig v;
  v.var.station = 1;
  ReadKeys(c, n, "a variable", kVariableKeys, &v);
  // Below, keys are looked up by name, which throws for a scalar. ReadKeys() has already reported
  // a node that is no map.
  if (!n.IsMap()) return v;
  // Not before this point: the default depends on type, scale and offset, which may stand anywhere
  // among the variable's keys.
  if (!n["decimals"]) v.decimals = DefaultDecimals(c.binary, v.coding);
  const char* what = c.binary ? "register" : "parameter";
  if (!n[what])
    c.Problem(n, std::string("the variable lacks the key '") + what + "' (" +
                     (c.binary ? "binary" : "ASCII") + " frames)");
  // The label as zumik-poll names the same registers: "1:PV", "1:0:10:2".
  v.var.label = host::VariableLabel(v.var, c.binary);
  CheckCoding(c, n, v);
  // CheckLimits() is left out where min is above max, which ASCII frames would report once more as
  // an empty range, and for a bool, whose limits CheckCoding() has refused.
  if (v.hasMin && v.hasMax && v.min > v.max)
    c.Problem(n["min"], "min is above max");
  else if (v.coding.type != ValueType::kBool)
    CheckLimits(c, n, v);
  if ((v.hasMin || v.hasMax) && !v.writable)
    c.Problem(n,
              "min and max bound writes: set 'writable: true' or leave "
              "them out");
  return v;
}

// More than one line can poll in any useful period, and a bound on what
// a small file can make the reader do: aliases (*name) let a few lines
// name the same list many times over.
constexpr std::size_t kMostVariables = 10000;

void ReadVariables(Checker& c, const YAML::Node& n, GroupConfig* g) {
  if (!n.IsSequence() || n.size() == 0) {
    c.Problem(n, "variables must be a list of one variable or more");
    return;
  }
  for (const YAML::Node& item : n) {
    // Counted over all groups and before the item is read, an aliased list as often as it is
    // named. Item 10001 ends the list with one problem.
    if (++c.variables > kMostVariables) {
      c.Problem(item, "more than " + std::to_string(kMostVariables) +
                          " variables on one line");
      return;
    }
    g->variables.push_back(ReadVariable(c, item));
  }
}

const Key<GroupConfig> kGroupKeys[] = {
    {"period_ms", true,
     [](Checker& c, const YAML::Node& n, GroupConfig* g) {
       c.Int(n, 1, 3600000, &g->periodMs);
     }},
    {"variables", true, ReadVariables},
};

void ReadGroups(Checker& c, const YAML::Node& n, Config* config) {
  if (!n.IsSequence() || n.size() == 0) {
    c.Problem(n, "groups must be a list of one poll group or more");
    return;
  }
  for (const YAML::Node& item : n) {
    // The limit was reported where it was passed; going on would report it again for each later
    // group that lists variables.
    if (c.variables > kMostVariables) return;
    GroupConfig g;
    ReadKeys(c, item, "a poll group", kGroupKeys, &g);
    config->groups.push_back(g);
  }
}

const Key<TlsConfig> kTlsKeys[] = {
    {"ca_file", true,
     [](Checker& c, const YAML::Node& n, TlsConfig* t) {
       // Required within the section, so a caFile that is not empty shows that TLS was asked for;
       // PlanText() reads it that way.
       c.Text(n, &t->caFile);
     }},
    {"cert_file", false,
     [](Checker& c, const YAML::Node& n, TlsConfig* t) {
       c.Text(n, &t->certFile);
     }},
    {"key_file", false,
     [](Checker& c, const YAML::Node& n, TlsConfig* t) {
       c.Text(n, &t->keyFile);
     }},
};

// The password is read here, with the rest of the configuration, so that
// a missing file stops the gateway before it opens anything.
// MQTT carries a password of at most 65535 bytes.
constexpr std::size_t kLongestPasswordFile = 64 * 1024;

void ReadPasswordFile(Checker& c, const YAML::Node& n, BrokerConfig* b) {
  if (!c.Text(n, &b->passwordFile)) return;
  std::string text, why;
  if (!ReadBoundedFile(b->passwordFile, kLongestPasswordFile, &text, &why)) {
    c.Problem(n,
              "cannot read a password from '" + b->passwordFile + "': " + why);
    return;
  }
  // Takes the text up to the first line end of either kind, or all of it when there is none, as
  // substr() takes npos for the whole rest. Blanks stay part of the password. A file that starts
  // with a line end gives an empty one, which is refused.
  b->password = text.substr(0, text.find_first_of("\r\n"));
  if (b->password.empty())
    c.Problem(n, "no password in '" + b->passwordFile +
                     "' (a file whose first line is the password)");
}

const Key<BrokerConfig> kBrokerKeys[] = {
    {"host", true,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       c.Text(n, &b->host);
     }},
    {"port", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       c.Int(n, 1, 65535, &b->port);
     }},
    {"client_id", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       // Left out, the id stays empty here and LoadConfig() makes one from the host's name and the
       // prefix.
       if (c.Text(n, &b->clientId) && b->clientId.size() > 23 * 10)
         c.Problem(n, "a client id of at most 230 characters");
     }},
    {"keepalive_s", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       c.Int(n, 5, 3600, &b->keepaliveS);
     }},
    {"qos", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       c.Int(n, 0, 2, &b->qos);
     }},
    {"protocol", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       std::string text;
       if (!c.Text(n, &text)) return;
       // Compared as text because 3.1.1 is no number; a 5 without quotes arrives as the text "5"
       // all the same.
       if (text != "3.1.1" && text != "5")
         c.Problem(n, "unknown protocol '" + text + "' (allowed: 3.1.1, 5)");
       b->mqtt5 = text == "5";
     }},
    {"value_expiry_s", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       // How this compares with heartbeat_s, a key of the outer map that may come later, is left
       // to CheckValueExpiry().
       c.Int(n, 1, 31536000, &b->valueExpiryS);
     }},
    {"username", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       c.Text(n, &b->username);
     }},
    {"password_file", false, ReadPasswordFile},
    {"tls", false,
     [](Checker& c, const YAML::Node& n, BrokerConfig* b) {
       ReadKeys(c, n, "tls", kTlsKeys, &b->tls);
       // Both given or both left out pass. It comes after the nested ReadKeys(), so the order of
       // the two in the file does not matter.
       if (b->tls.certFile.empty() != b->tls.keyFile.empty())
         c.Problem(n,
                   "a client certificate needs both cert_file and "
                   "key_file");
     }},
};

// NAME:HASH, one user a line; blank lines and lines starting with '#' are
// passed over. Only the hashes of today's crypt(3) are taken: a weaker or
// a plain password is refused. No hash ever goes into a message.
void ReadUsersFile(Checker& c, const YAML::Node& n, HttpConfig* h) {
  if (!c.Text(n, &h->usersFile)) return;
  std::string text, why;
  if (!ReadBoundedFile(h->usersFile, kLongestPasswordFile, &text, &why)) {
    c.Problem(n, "cannot read the users file '" + h->usersFile + "': " + why);
    return;
  }
  std::istringstream in(text);
  std::string line;
  bool wrongLines = false;
  // Blank lines and comments are counted too, so the number is the one an editor shows. The
  // problem itself is placed at the key in the configuration; the line of the users file goes into
  // its words.
  for (int number = 1; std::getline(in, line); ++number) {
    // getline() leaves the '\r' of a CR LF line end in place. It would become part of the hash,
    // and a blank line would no longer count as blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::string place =
        "users file '" + h->usersFile + "' line " + std::to_string(number);
    const std::size_t colon = line.find(':');
    // The first colon ends the name, so a name cannot contain one; a colon at 0 would mean an
    // empty name.
    if (colon == 0 || colon == std::string::npos) {
      c.Problem(n, place + ": expected NAME:HASH");
      wrongLines = true;
      continue;
    }
    HttpUser user{line.substr(0, colon), line.substr(colon + 1)};
    // rfind() from position 0 can match at the very start only, which makes it a test for the
    // prefix. An empty hash fails it as well.
    if (user.hash.rfind("$y$", 0) != 0 && user.hash.rfind("$6$", 0) != 0) {
      c.Problem(n, place +
                       ": the hash is neither yescrypt ($y$) nor SHA-512 "
                       "($6$); make it with mkpasswd -m yescrypt");
      wrongLines = true;
      continue;
    }
    for (const HttpUser& u : h->users)
      if (u.name == user.name)
        c.Problem(n, place + ": the user '" + user.name + "' is there twice");
    h->users.push_back(user);
  }
  // wrongLines keeps a file whose entries were all refused from being called empty on top of that.
  if (h->users.empty() && !wrongLines)
    c.Problem(n, "the users file '" + h->usersFile + "' names no user");
}

// A certificate with its chain, or a key: read again at start, here only
// looked at, so that --check finds a wrong path.
constexpr std::size_t kLongestPemFile = 1u << 20;

// What is read is dropped and only the path is kept; the point is that the file can be read and is
// at most 1 MiB long.
void ReadPemFile(Checker& c, const YAML::Node& n, std::string* path) {
  std::string text, why;
  if (c.Text(n, path) && !ReadBoundedFile(*path, kLongestPemFile, &text, &why))
    c.Problem(n, "cannot read '" + *path + "': " + why);
}

const Key<HttpConfig> kHttpKeys[] = {
    {"listen", true,
     [](Checker& c, const YAML::Node& n, HttpConfig* h) {
       if (!c.Text(n, &h->listen)) return;
       serial::NetAddress address;
       // The parser expects a scheme, so "tcp:" is put before the address, and it answers a good
       // one with an empty text. IsLoopbackListen() parses the setting in the same form.
       const std::string why =
           serial::ParseNetAddress("tcp:" + h->listen, true, &address);
       if (!why.empty())
         c.Problem(n, "'" + h->listen + "' is no address to listen on (" +
                          "HOST:PORT, an IPv6 address in brackets: " + why +
                          ")");
     }},
    {"history_samples", false,
     [](Checker& c, const YAML::Node& n, HttpConfig* h) {
       c.Int(n, 0, 1000000, &h->historySamples);
     }},
    {"history_max_mib", false,
     [](Checker& c, const YAML::Node& n, HttpConfig* h) {
       c.Int(n, 1, 4096, &h->historyMiB);
     }},
    {"users_file", false, ReadUsersFile},
    {"tls_cert", false,
     [](Checker& c, const YAML::Node& n, HttpConfig* h) {
       ReadPemFile(c, n, &h->tlsCert);
     }},
    {"tls_key", false,
     [](Checker& c, const YAML::Node& n, HttpConfig* h) {
       ReadPemFile(c, n, &h->tlsKey);
     }},
    {"allow_anonymous", false,
     [](Checker& c, const YAML::Node& n, HttpConfig* h) {
       c.Bool(n, &h->allowAnonymous);
     }},
};

// Who may see the web view: on loopback anyone on this machine; elsewhere
// only users who log in over TLS, unless the file says on purpose that
// anyone may.
void CheckHttpAccess(Checker& c, const YAML::Node& n, const HttpConfig& h) {
  if (h.tlsCert.empty() != h.tlsKey.empty())
    c.Problem(n, "TLS needs both tls_cert and tls_key");
  if (h.allowAnonymous && !h.users.empty())
    c.Problem(n, "allow_anonymous: true and a users_file exclude each other");
  // Three cases need no more: no listen at all, which ReadKeys() has reported, an address on
  // loopback, and a view opened to anyone on purpose.
  if (!n["listen"] || IsLoopbackListen(h.listen) || h.allowAnonymous) return;
  const bool tls = !h.tlsCert.empty() && !h.tlsKey.empty();
  // Asks whether a users_file was named, not whether it gave any users: one that could not be read
  // has a problem of its own already.
  if (h.usersFile.empty() || !tls)
    c.Problem(n["listen"],
              "'" + h.listen +
                  "' is not loopback: anyone on that network would reach "
                  "the web view, so it needs a users_file and TLS "
                  "(tls_cert, tls_key); allow_anonymous: true serves it "
                  "without a login on purpose");
}

// The directory of a file the gateway makes (a socket, the store's
// file): one that nobody else can swap it in, writable by its owner alone
// or with the sticky bit, as /tmp has it. One still to be made (by systemd,
// for the service) is looked at when the file is opened.
void CheckDirectoryOf(Checker& c, const YAML::Node& n, const std::string& path,
                      const std::string& thing, bool mustExist) {
  // For a file directly under the root the last '/' is at 0 and substr() would give an empty
  // directory. The callers have refused a path that does not start with '/', so one is always
  // found.
  const std::string dir =
      path.rfind('/') == 0 ? "/" : path.substr(0, path.rfind('/'));
  struct stat st {};
  // With mustExist false a directory that is not there passes without a word, but one that exists
  // is still held to the rule about its mode.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (mustExist)
      c.Problem(n, "the " + thing + "'s directory " + dir + " does not exist");
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
             (st.st_mode & S_ISVTX) == 0) {
    // Modes 0775 and 0777 end here. 0755 passes because its owner alone may write, 1777 because
    // the sticky bit keeps users from renaming or removing what belongs to others.
    c.Problem(n, "the " + thing + "'s directory " + dir +
                     " is writable by others without the sticky bit: "
                     "they could put a " +
                     thing + " of theirs in its place");
  }
}

// The socket's path: absolute, short enough for a socket's address, in a
// directory that nobody else can swap it in.
void ReadSocketPath(Checker& c, const YAML::Node& n, LendConfig* l) {
  if (!c.Text(n, &l->path)) return;
  sockaddr_un address{};
  // Text() has refused an empty path, so the first and the last character exist.
  if (l->path[0] != '/' || l->path.back() == '/') {
    c.Problem(n, "'" + l->path + "' is no absolute path of a socket");
    return;
  }
  // A path of exactly that size is too long as well, since one byte is kept for the ending NUL: on
  // Linux the field has 108 bytes, which leaves 107 characters.
  if (l->path.size() >= sizeof address.sun_path) {
    c.Problem(n, "the socket's path is longer than a socket's address takes (" +
                     std::to_string(sizeof address.sun_path - 1) +
                     " characters)");
    return;
  }
  CheckDirectoryOf(c, n, l->path, "socket", true);
}

void ReadSocketGroup(Checker& c, const YAML::Node& n, LendConfig* l) {
  if (!c.Text(n, &l->group)) return;
  long gid = -1;
  // A name goes before a number: "100" is first looked up as a group's name and only then read as
  // an id, up to the most an int holds. The id is copied at once because getgrnam() returns
  // storage that a later call may overwrite.
  const group* g = ::getgrnam(l->group.c_str());
  if (g != nullptr)
    l->gid = int(g->gr_gid);
  else if (cli::ParseInteger(l->group, 0, 0x7fffffff, &gid))
    l->gid = int(gid);
  else
    c.Problem(n, "no group is named '" + l->group + "'");
}

const Key<LendConfig> kLendKeys[] = {
    {"path", true, ReadSocketPath},
    {"mode", false,
     [](Checker& c, const YAML::Node& n, LendConfig* l) {
       std::string text;
       // Matched as text on purpose: taken as a decimal number, 600 would be the mode 1130 in
       // octal.
       if (!c.Text(n, &text)) return;
       if (text == "0600" || text == "600")
         l->mode = 0600;
       else if (text == "0660" || text == "660")
         l->mode = 0660;
       else
         c.Problem(n, "mode '" + text +
                          "' is not allowed (allowed: \"0600\", the "
                          "gateway's user and root; \"0660\", with a group)");
     }},
    {"group", false, ReadSocketGroup},
    {"raw", false,
     [](Checker& c, const YAML::Node& n, LendConfig* l) {
       c.Bool(n, &l->raw);
     }},
    {"share_percent", false,
     [](Checker& c, const YAML::Node& n, LendConfig* l) {
       c.Int(n, 1, 50, &l->sharePercent);
     }},
};

// The group and the mode say the same: who besides the gateway's user
// and root may connect.
void CheckLendAccess(Checker& c, const YAML::Node& n, const LendConfig& l) {
  // Looks at the group's name, not its id: an unknown group was reported by its reader and still
  // counts as given here.
  if (l.mode == 0660 && l.group.empty())
    c.Problem(n,
              "mode \"0660\" needs the group whose members may use the "
              "line (group: NAME)");
  if (l.mode == 0600 && !l.group.empty())
    c.Problem(n,
              "a group needs mode \"0660\", or its members cannot open "
              "the socket");
}

// Home Assistant takes a node id and an object id of these alone.
bool IsDiscoveryId(const std::string& s) {
  // Differs from IsTopicWord() in the '.' alone: "tank.level" is a good variable name and fails
  // here.
  if (s.empty()) return false;
  for (char ch : s)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' ||
          ch == '-'))
      return false;
  return true;
}

const char* const kDiscoveryIdRule = "letters, digits, '_' and '-' only";

const Key<HomeAssistantConfig> kHomeAssistantKeys[] = {
    {"discovery_prefix", false,
     [](Checker& c, const YAML::Node& n, HomeAssistantConfig* h) {
       if (c.Text(n, &h->discoveryPrefix) &&
           ShortEnough(c, n, h->discoveryPrefix, kLongestPrefix,
                       "a discovery prefix") &&
           !IsPrefix(h->discoveryPrefix))
         c.Problem(n, "'" + h->discoveryPrefix +
                          "' is no discovery prefix (levels of " +
                          kTopicWordRule + ", separated by '/')");
     }},
    {"node_id", false,
     [](Checker& c, const YAML::Node& n, HomeAssistantConfig* h) {
       if (c.Text(n, &h->nodeId) &&
           ShortEnough(c, n, h->nodeId, kLongestName, "a node id") &&
           !IsDiscoveryId(h->nodeId))
         c.Problem(
             n, "'" + h->nodeId + "' is no node id (" + kDiscoveryIdRule + ")");
     }},
};

// Each variable's name is its object id in the discovery topic, which
// takes no '.'.
void CheckHomeAssistant(Checker& c, Config* config) {
  // Runs after the whole file was read, as this section may stand before the groups and the
  // prefix. It goes through c.names, so a name refused earlier is not reported again, and each
  // problem is placed at the variable's name.
  HomeAssistantConfig& h = config->homeAssistant;
  if (!h.enabled) return;
  for (const auto& [name, at] : c.names)
    if (!IsDiscoveryId(name))
      c.Problem(at, "'" + name +
                        "' is no object id for Home Assistant's discovery (" +
                        kDiscoveryIdRule +
                        "): rename the variable, or leave out the "
                        "homeassistant section");
  if (h.nodeId.empty()) h.nodeId = DefaultNodeId(config->prefix);
}

// A line setting through the grammar zumik-poll's options use.
template <bool (*Parse)(const std::string&, serial::LineSettings*)>
void ReadSetting(Checker& c, const YAML::Node& n, Config* config,
                 const char* allowed) {
  // The parser is a template argument, so that one body serves baud, data bits, parity and stop
  // bits; `allowed` only goes into the message.
  std::string text;
  if (c.Text(n, &text) && !Parse(text, &config->serial))
    c.Problem(n, "'" + text + "' is not allowed (allowed: " + allowed + ")");
}

// A Sparkplug id is one topic level; '/', '+' and '#' would make it more.
void ReadSparkplugId(Checker& c, const YAML::Node& n, std::string* id) {
  // The length allowed is that of a prefix, 256 bytes, not the 128 of a variable's name.
  if (c.Text(n, id) && ShortEnough(c, n, *id, kLongestPrefix, "an id") &&
      !IsTopicWord(*id))
    c.Problem(n, "'" + *id + "' is no Sparkplug id (one topic level of " +
                     kTopicWordRule + ")");
}

const Key<SparkplugConfig> kSparkplugKeys[] = {
    {"group_id", true,
     [](Checker& c, const YAML::Node& n, SparkplugConfig* s) {
       ReadSparkplugId(c, n, &s->groupId);
     }},
    {"edge_node_id", true,
     [](Checker& c, const YAML::Node& n, SparkplugConfig* s) {
       ReadSparkplugId(c, n, &s->edgeNodeId);
     }},
    {"client_id", false,
     [](Checker& c, const YAML::Node& n, SparkplugConfig* s) {
       if (c.Text(n, &s->clientId) && s->clientId.size() > 23 * 10)
         c.Problem(n, "a client id of at most 230 characters");
     }},
};

const Key<StoreConfig> kStoreKeys[] = {
    {"memory_mib", false,
     [](Checker& c, const YAML::Node& n, StoreConfig* s) {
       c.Int(n, 1, 4096, &s->memoryMiB);
     }},
    {"file", false,
     [](Checker& c, const YAML::Node& n, StoreConfig* s) {
       if (!c.Text(n, &s->file)) return;
       // A path refused here does not reach CheckDirectoryOf(), which relies on a '/' in it. The
       // false passed there lets the directory be missing for now.
       if (s->file[0] != '/' || s->file.back() == '/')
         c.Problem(n, "'" + s->file + "' is no absolute path of a file");
       else
         CheckDirectoryOf(c, n, s->file, "file", false);
     }},
    {"file_mib", false,
     [](Checker& c, const YAML::Node& n, StoreConfig* s) {
       // Each output has a store and a file of its own (StoreFileOf()), so this bounds each of the
       // files, not their sum; the same goes for memory_mib.
       c.Int(n, 1, 65536, &s->fileMiB);
     }},
};

const Key<Config> kTopKeys[] = {
    {"line", true,
     [](Checker& c, const YAML::Node& n, Config* config) {
       if (!c.Text(n, &config->line)) return;
       const std::string error = serial::CheckPortName(config->line);
       if (!error.empty()) c.Problem(n, error);
     }},
    {"baud", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       ReadSetting<serial::ParseBaud>(c, n, config, serial::kBaudLimits);
     }},
    {"data_bits", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       ReadSetting<serial::ParseDataBits>(c, n, config,
                                          serial::kDataBitsLimits);
     }},
    {"parity", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       ReadSetting<serial::ParseParity>(c, n, config, serial::kParityLimits);
     }},
    {"stop_bits", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       ReadSetting<serial::ParseStopBits>(c, n, config,
                                          serial::kStopBitsLimits);
     }},
    {"frames", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       std::string text;
       if (!c.Text(n, &text)) return;
       if (text != "ascii" && text != "binary")
         c.Problem(n, "unknown frames '" + text + "' (allowed: ascii, binary)");
       // The same comparison as in LoadConfig(), which looked at this key beforehand. The two must
       // change together, or the variables would be checked for one kind of frames and the
       // configuration would name the other.
       config->binary = text == "binary";
     }},
    {"timeout_ms", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Int(n, 1, 60000, &config->timeoutMs);
     }},
    {"gap_ms", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Int(n, 1, 10000, &config->gapMs);
     }},
    {"retries", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Int(n, 0, 10, &config->retries);
     }},
    {"force", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Bool(n, &config->force);
     }},
    {"heartbeat_s", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Int(n, 1, 86400, &config->heartbeatS);
     }},
    {"stale_periods", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Int(n, 1, 1000, &config->stalePeriods);
     }},
    {"max_sets_per_s", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Int(n, 1, 1000, &config->maxSetsPerS);
     }},
    {"probe_max_s", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       c.Int(n, 0, 3600, &config->probeMaxS);
     }},
    {"max_registers", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       // Asks the Checker, which knows the frames wherever that key stands in the file;
       // config->binary may not have been set yet.
       if (!c.binary) {
         c.Problem(n,
                   "max_registers is for binary frames; an ASCII frame reads "
                   "one parameter");
         return;
       }
       // The least is what one value takes, so a read always has room for a value. Anything above
       // it makes PlanText() tell of neighbours read together.
       c.Int(n, host::kRegistersPerValue, host::kMostRegisters,
             &config->maxRegisters);
     }},
    {"broker", true,
     [](Checker& c, const YAML::Node& n, Config* config) {
       ReadKeys(c, n, "broker", kBrokerKeys, &config->broker);
     }},
    {"prefix", true,
     [](Checker& c, const YAML::Node& n, Config* config) {
       if (c.Text(n, &config->prefix) &&
           ShortEnough(c, n, config->prefix, kLongestPrefix, "a prefix") &&
           !IsPrefix(config->prefix))
         c.Problem(n, "'" + config->prefix +
                          "' is no topic prefix (levels of " + kTopicWordRule +
                          ", separated by '/')");
     }},
    {"groups", true, ReadGroups},
    {"http", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       // The key alone turns the section on, before anything in it was read. The check of its keys
       // together needs a map, because looking up a key in a scalar throws.
       config->http.enabled = true;
       ReadKeys(c, n, "http", kHttpKeys, &config->http);
       if (n.IsMap()) CheckHttpAccess(c, n, config->http);
     }},
    {"lend", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       config->lend.enabled = true;
       ReadKeys(c, n, "lend", kLendKeys, &config->lend);
       if (n.IsMap()) CheckLendAccess(c, n, config->lend);
     }},
    {"homeassistant", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       config->homeAssistant.enabled = true;
       ReadKeys(c, n, "homeassistant", kHomeAssistantKeys,
                &config->homeAssistant);
     }},
    {"sparkplug", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       config->sparkplug.enabled = true;
       ReadKeys(c, n, "sparkplug", kSparkplugKeys, &config->sparkplug);
     }},
    {"store_and_forward", false,
     [](Checker& c, const YAML::Node& n, Config* config) {
       config->store.enabled = true;
       ReadKeys(c, n, "store_and_forward", kStoreKeys, &config->store);
       // Asked of the node, because the struct does not show whether fileMiB came from the file.
       if (n.IsMap() && n["file_mib"] && !n["file"])
         c.Problem(n["file_mib"], "file_mib needs a file to bound");
     }},
};

// A retained value that expires before the next heartbeat would vanish
// while the gateway runs; expiry is a property of MQTT 5 messages.
void CheckValueExpiry(Checker& c, const YAML::Node& root,
                      const Config& config) {
  const BrokerConfig& b = config.broker;
  // The file cannot give 0, as the key's range starts at 1. Beyond this line the key was therefore
  // read from a broker section, and the lookup below finds its place.
  if (b.valueExpiryS == 0) return;
  const YAML::Node n = root["broker"]["value_expiry_s"];
  // Equal is not enough: with a heartbeat of 60 s an expiry of 60 is refused and 61 passes.
  if (!b.mqtt5)
    c.Problem(n,
              "value_expiry_s needs 'protocol: 5' (message expiry is MQTT 5)");
  else if (b.valueExpiryS <= config.heartbeatS)
    c.Problem(n, "value_expiry_s must be longer than heartbeat_s (" +
                     std::to_string(config.heartbeatS) +
                     "), or the values of a running gateway expire between "
                     "their heartbeats");
}

std::string HostName() {
  // Zeroed, and one byte is held back in the call, so that the name ends in a NUL even where
  // gethostname() cuts a long one without writing it.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
    return "localhost";
  return name;
}

// A line's configuration is some kilobytes; the parser takes about 80
// times the file's size in memory.
constexpr std::size_t kLongestConfigFile = 1u << 20;

}  // namespace

namespace {

// The fewest decimals that write x whole, up to 6.
int DecimalsOf(double x) {
  // 0.25 becomes 2.5 and then 25, which is whole: 2 decimals. 10 needs none, and a third never
  // comes out whole and stops at 6. The tolerance takes up the rounding that decimal fractions
  // have in binary.
  int d = 0;
  for (double scaled = std::fabs(x); d < 6; ++d, scaled *= 10)
    if (std::fabs(scaled - std::round(scaled)) <= 1e-9 * std::fmax(1, scaled))
      break;
  return d;
}

}  // namespace

int DefaultDecimals(bool binary, const ValueCoding& coding) {
  // A single gets a fixed number, whatever its scale. For the other types the finer of scale and
  // offset decides: 0.1 and 0.25 give 2 decimals, 1 and 0 give none.
  if (coding.type == ValueType::kFloat32) return binary ? 3 : 1;
  return std::max(DecimalsOf(coding.scale), DecimalsOf(coding.offset));
}

// In doubt the answer is no: an address that does not parse, or a host name other than localhost,
// which is not looked up, counts as not loopback. CheckHttpAccess() then asks for users and TLS.
bool IsLoopbackListen(const std::string& listen) {
  serial::NetAddress address;
  if (!serial::ParseNetAddress("tcp:" + listen, true, &address).empty())
    return false;
  if (address.host == "localhost") return true;
  in_addr v4{};
  // The address comes in network order; after ntohl() its first byte is the top one, and the whole
  // block that starts with 127 is loopback.
  if (inet_pton(AF_INET, address.host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.host.c_str(), &v6) != 1) return false;
  // An IPv4 address mapped into IPv6 takes the last four of the sixteen bytes, so its first byte
  // is number 12.
  return IN6_IS_ADDR_LOOPBACK(&v6) ||
         (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// The steps depend on each other: the frames before the keys, the keys before the checks across
// sections, and the broker's id before the Sparkplug node's. After false, *config may be filled in
// part and is not to be used; after true, *errors is empty.
bool LoadConfig(const std::string& path, Config* config, std::string* errors) {
  *config = Config();
  config->file = path;
  std::string text, why;
  if (!ReadBoundedFile(path, kLongestConfigFile, &text, &why)) {
    *errors = path + ": " + why + "\n";
    return false;
  }
  Checker c(path, text);
  YAML::Node root;
  // Bad syntax comes as an exception, and this call alone is guarded. Later lookups by key could
  // throw for a scalar too, hence the IsMap() tests before them.
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    c.Problem(e.mark, "not YAML: " + e.msg);
    *errors = c.problems();
    return false;
  }
  // An empty file, or one of comments only, parses to null. It gets a message of its own, with the
  // keys to begin with.
  if (root.IsNull()) {
    c.Problem(root.Mark(),
              "the file holds no configuration (a map of keys: line, "
              "broker, prefix, groups, ...)");
    *errors = c.problems();
    return false;
  }
  // The frames decide how every variable reads: take them first.
  if (root.IsMap() && root["frames"] && root["frames"].IsScalar())
    c.binary = root["frames"].Scalar() == "binary";
  // Problems found here do not keep the checks below from running; each returns early when its own
  // setting is not in use.
  ReadKeys(c, root, "the configuration", kTopKeys, config);
  CheckValueExpiry(c, root, *config);
  CheckHomeAssistant(c, config);
  // The default contains the prefix, so it has to wait until the keys were read.
  if (config->broker.clientId.empty())
    config->broker.clientId = DefaultClientId(HostName(), config->prefix);
  // Made from the broker's id with an ending added, so a default never equals it. The clash
  // refused below can come only from a client_id written in the file, and the lookup for its place
  // finds that key.
  if (config->sparkplug.enabled && config->sparkplug.clientId.empty())
    config->sparkplug.clientId = config->broker.clientId + ":sparkplug";
  // One client id for both connections: each would take the other's.
  if (config->sparkplug.enabled &&
      config->sparkplug.clientId == config->broker.clientId)
    c.Problem(root["sparkplug"]["client_id"],
              "the Sparkplug node's client id is the broker section's: each "
              "connection would take the other's");
  *errors = c.problems();
  // Goes by the count, not by the text, so problems beyond the 50 written out count as well.
  return c.ok();
}

std::string DefaultClientId(const std::string& host,
                            const std::string& prefix) {
  // Host edge1 with prefix plant/line1 gives zumik-gateway:edge1:plant:line1. An MQTT broker
  // closes the older connection when a client id comes a second time, so gateways on one broker
  // need ids that differ.
  std::string id = "zumik-gateway:" + host + ":" + prefix;
  std::replace(id.begin(), id.end(), '/', ':');
  return id;
}

std::string DefaultNodeId(const std::string& prefix) {
  // plant.a/line1 becomes plant_a_line1. What a valid prefix may contain besides '/' and '.' is
  // just what IsDiscoveryId() takes, so the result needs no check of its own.
  std::string id = prefix;
  std::replace_if(
      id.begin(), id.end(), [](char ch) { return ch == '/' || ch == '.'; },
      '_');
  return id;
}

std::string StoreFileOf(const StoreConfig& store, const std::string& output) {
  // No file stays no file: ChangeStore takes an empty name as memory only. Otherwise "mqtt" has
  // the configured path and another output its name after a dot. A changed scheme would leave what
  // an earlier run kept under the old name, unsent.
  if (store.file.empty() || output == "mqtt") return store.file;
  return store.file + "." + output;
}

std::string WhatItReads(const VariableConfig& v, bool binary) {
  const std::string station = "station " + std::to_string(v.var.station);
  // Area 0 and two registers are written out as they are, because ReadRegister() accepts nothing
  // else.
  if (binary)
    return station + " register 0:" + std::to_string(v.var.address) + ":2";
  return station + " " + instrument::ParameterName(v.var.address);
}

std::string CodingText(const ValueCoding& coding) {
  std::string text = TypeName(coding.type);
  if (coding.type == ValueType::kInt16 || coding.type == ValueType::kUInt16)
    text += std::string(" (") + HalfName(coding.half) + " half)";
  if (coding.type == ValueType::kBool)
    text += " (bit " + std::to_string(coding.bit) + ")";
  text += std::string(", byte order ") + OrderName(coding.order);
  if (coding.scale != 1) text += ", x " + NumberText(coding.scale);
  // The sign is written as a word of the formula and fabs() takes it off the number, so an offset
  // of -40 does not get two of them. Scale 1 and offset 0 change nothing and are left out.
  if (coding.offset != 0)
    text += (coding.offset < 0 ? ", - " : ", + ") +
            NumberText(std::fabs(coding.offset));
  return text;
}

// Describes a configuration that LoadConfig() has accepted: it checks nothing itself and says
// "good" at once. The password and the users' hashes must stay out of this text; it names their
// files and the number of users only.
std::string PlanText(const Config& c) {
  std::ostringstream out;
  out << c.file << ": good\n";
  out << "line " << c.line << " " << serial::SettingsText(c.serial) << ", "
      << (c.binary ? "binary" : "ASCII") << " frames, timeout " << c.timeoutMs
      << " ms, " << c.retries << " repeats";
  if (c.maxRegisters > host::kRegistersPerValue)
    out << ", neighbouring values read together, up to " << c.maxRegisters
        << " registers a read";
  out << "\n";
  if (!c.binary)
    out << "note: ASCII answers carry no station address, so an answer from "
           "another station than the one asked passes as its answer; give "
           "every instrument its own address (binary frames refuse a wrong "
           "station's answer)\n";
  const BrokerConfig& b = c.broker;
  out << "broker " << b.host << ":" << b.port << ", client id " << b.clientId
      << ", MQTT " << (b.mqtt5 ? "5" : "3.1.1") << ", keepalive "
      << b.keepaliveS << " s, QoS " << b.qos << ", "
      << (b.valueExpiryS > 0
              ? "values expire after " + std::to_string(b.valueExpiryS) + " s, "
              : "")
      << (b.tls.caFile.empty() ? "no TLS" : "TLS with CA " + b.tls.caFile)
      << (b.username.empty() ? "" : ", user " + b.username)
      << (b.passwordFile.empty() ? "" : ", password from " + b.passwordFile)
      << "\n";
  if (c.http.enabled) {
    const HttpConfig& h = c.http;
    out << "web view on " << h.listen << ", " << h.historySamples
        << " samples of history per variable, at most " << h.historyMiB
        << " MiB, "
        << (h.tlsCert.empty() ? "plain HTTP" : "TLS with " + h.tlsCert) << ", "
        << (h.users.empty()
                ? "no login"
                : std::to_string(h.users.size()) + " users from " + h.usersFile)
        << (h.allowAnonymous ? " (allow_anonymous)" : "") << "\n";
  }
  if (c.homeAssistant.enabled) {
    long numbers = 0, sensors = 0;
    // A writable variable counts as a number and any other as a sensor, whatever its type; the
    // conditional picks which counter goes up.
    for (const GroupConfig& g : c.groups)
      for (const VariableConfig& v : g.variables)
        ++(v.writable ? numbers : sensors);
    const auto counted = [](long n, const char* what) {
      return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    out << "Home Assistant discovery on " << c.homeAssistant.discoveryPrefix
        << "/{sensor,number}/" << c.homeAssistant.nodeId
        << "/NAME/config: " << counted(sensors, "sensor") << ", "
        << counted(numbers, "number") << ", a device per station\n";
  }
  if (c.lend.enabled) {
    const LendConfig& l = c.lend;
    out << "line lent on " << l.path << " to the gateway's user, root"
        << (l.group.empty() ? "" : " and group " + l.group) << ": reads of "
        << (l.raw ? "any station and registers" : "the configured variables")
        << ", writes of the writable ones through the set checks, at most "
        << l.sharePercent << " % of the line\n";
  }
  if (c.sparkplug.enabled) {
    const SparkplugConfig& s = c.sparkplug;
    out << "Sparkplug B node spBv1.0/" << s.groupId << "/NBIRTH/"
        << s.edgeNodeId << " with a device per station (station1, ...), "
        << "client id " << s.clientId << "\n";
  }
  if (c.store.enabled) {
    const StoreConfig& s = c.store;
    out << "changes kept while the broker is away, at most " << s.memoryMiB
        << " MiB in memory";
    // Without a file the changes are kept in memory alone. The path is shown as configured, and
    // the Sparkplug node's differs from it by the ending that StoreFileOf() adds.
    if (!s.file.empty())
      out << " and " << s.fileMiB << " MiB in " << s.file
          << (c.sparkplug.enabled ? " (the Sparkplug node's in " +
                                        StoreFileOf(s, "sparkplug") + ")"
                                  : "");
    out << ", each output's oldest dropped first; sent again as historical "
           "once it is back\n";
  }
  out << "status on " << c.prefix << "/status, heartbeat every " << c.heartbeatS
      << " s, stale after " << c.stalePeriods << " periods without a value\n";
  out << "sets: at most " << c.maxSetsPerS
      << " a second per variable; a retained set is never carried out\n";
  for (std::size_t i = 0; i < c.groups.size(); ++i) {
    const GroupConfig& g = c.groups[i];
    out << "group " << i + 1 << ": a pass every " << g.periodMs << " ms, "
        << g.variables.size() << " variables\n";
    for (const VariableConfig& v : g.variables) {
      out << "  " << c.prefix << "/" << v.name << ": "
          << WhatItReads(v, c.binary);
      if (c.binary) out << ", " << CodingText(v.coding);
      if (!v.unit.empty()) out << ", " << v.unit;
      // Shown only when it differs from the default. The default is worked out again with the same
      // function that ReadVariable() used, so the two cannot disagree.
      if (v.decimals != DefaultDecimals(c.binary, v.coding))
        out << ", " << v.decimals << " decimals";
      if (v.deadband > 0) out << ", deadband " << v.deadband;
      if (v.writable) {
        out << ", writable";
        // The flags are asked, not the numbers, because 0 is a limit like any other; with one of
        // the two given, only that side is shown.
        if (v.hasMin) out << " from " << v.min;
        if (v.hasMax) out << " to " << v.max;
      }
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace gateway
