#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace cli {

namespace {

// getopt_long reports an option by its short letter, or, for long-only
// options, by a value above every letter.
constexpr int kLongOnlyBase = 256;

int Code(const std::vector<OptionRule>& rules, std::size_t i) {
  return rules[i].shortName != 0 ? rules[i].shortName : kLongOnlyBase + int(i);
}

// The rule that getopt_long reported as `code`, or rules.size().
std::size_t Find(const std::vector<OptionRule>& rules, int code) {
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (Code(rules, i) == code) return i;
  return rules.size();
}

std::string ShortOptions(const std::vector<OptionRule>& rules) {
  // ':' first: a missing value is told apart from an unknown option.
  std::string text = ":";
  for (const OptionRule& s : rules) {
    if (s.shortName == 0) continue;
    text += s.shortName;
    if (s.takesValue) text += ':';
  }
  return text;
}

std::vector<option> LongOptions(const std::vector<OptionRule>& rules) {
  std::vector<option> options;
  for (std::size_t i = 0; i < rules.size(); ++i)
    options.push_back({rules[i].longName,
                       rules[i].takesValue ? required_argument : no_argument,
                       nullptr, Code(rules, i)});
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

// The long options whose names start with `start`, or lie at most two
// edits from `name`.
std::vector<std::string> LongNames(const std::vector<OptionRule>& rules,
                                   const std::string& start,
                                   const std::string& name) {
  std::vector<std::string> names;
  for (const OptionRule& rule : rules) {
    const std::string known = rule.longName;
    const bool prefix =
        !start.empty() && known.compare(0, start.size(), start) == 0;
    const bool near = start.empty() && Distance(known, name) <= 2;
    if (prefix || near) names.push_back("--" + known);
  }
  return names;
}

// An unknown or ambiguous --word: getopt_long reports both alike. The
// candidates of an abbreviation, or the names it nearly is.
std::string LongComplaint(const std::vector<OptionRule>& rules,
                          const std::string& bad) {
  const std::string word = bad.substr(0, bad.find('='));
  const std::string name = word.substr(2);
  const std::vector<std::string> starting = LongNames(rules, name, name);
  if (starting.size() > 1)
    return "option " + word + " is ambiguous: " + Joined(starting);
  const std::vector<std::string> near = LongNames(rules, "", name);
  std::string text = "unknown option " + word;
  if (!near.empty()) text += "; did you mean " + Joined(near) + "?";
  return text;
}

// What went wrong with the word just scanned.
std::string Complaint(int result, const std::vector<OptionRule>& rules,
                      const char* word) {
  const std::size_t found = Find(rules, optopt);
  const std::string bad = word != nullptr ? word : "";
  if (result == ':') {
    const bool isLong = bad.compare(0, 2, "--") == 0;
    return (found < rules.size() && isLong
                ? std::string("--") + rules[found].longName
                : std::string("-") + char(optopt)) +
           " needs a value";
  }
  // "--json=yes" names a known option that takes no value.
  if (found < rules.size() && bad.compare(0, 2, "--") == 0)
    return std::string("--") + rules[found].longName + " takes no value";
  if (optopt != 0 && optopt < kLongOnlyBase)
    return std::string("unknown option -") + char(optopt);
  if (bad.compare(0, 2, "--") == 0) return LongComplaint(rules, bad);
  return "unknown option " + bad.substr(0, bad.find('='));
}

}  // namespace

int Distance(const std::string& a, const std::string& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = int(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = int(j);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const int change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseInteger(const std::string& text, long low, long high, long* out) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  *out = long(v);
  return true;
}

bool ParseInteger(const std::string& text, long low, long high, int* out) {
  long v = 0;
  if (!ParseInteger(text, low, high, &v)) return false;
  *out = int(v);
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos;
       from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

bool ParseNumberList(const std::string& text, int low, int high,
                     std::vector<int>* numbers) {
  std::vector<int> found;
  for (const std::string& item : Split(text, ',')) {
    const std::size_t dash = item.find('-');
    int first = 0, last = 0;
    if (dash == std::string::npos) {
      if (!ParseInteger(item, low, high, &first)) return false;
      last = first;
    } else if (!ParseInteger(item.substr(0, dash), low, high, &first) ||
               !ParseInteger(item.substr(dash + 1), low, high, &last) ||
               last < first) {
      return false;
    }
    for (int n = first; n <= last; ++n) found.push_back(n);
  }
  *numbers = found;
  return !found.empty();
}

std::string OptionName(const OptionRule& rule) {
  const std::string name = std::string("--") + rule.longName;
  return rule.shortName != 0 ? std::string("-") + rule.shortName + ", " + name
                             : name;
}

std::string Scan(const std::vector<std::string>& words,
                 const std::vector<OptionRule>& rules, const ApplyOption& apply,
                 std::vector<std::string>* operands) {
  std::vector<std::string> copy = words;
  copy.insert(copy.begin(), "program");
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const int argc = int(argv.size()) - 1;
  const std::string shortOptions = ShortOptions(rules);
  const std::vector<option> longOptions = LongOptions(rules);
  optind = 0;  // glibc: start afresh, also after an earlier scan
  opterr = 0;  // the messages are ours
  for (;;) {
    const int result = getopt_long(argc, argv.data(), shortOptions.c_str(),
                                   longOptions.data(), nullptr);
    if (result == -1) break;
    if (result == '?' || result == ':')
      return Complaint(result, rules, argv[std::size_t(optind) - 1]);
    const std::size_t index = Find(rules, result);
    const std::string error =
        apply(index, optarg != nullptr ? std::string(optarg) : std::string());
    if (!error.empty()) return error;
  }
  for (int i = optind; i < argc; ++i) operands->push_back(argv[std::size_t(i)]);
  return "";
}

}  // namespace cli
