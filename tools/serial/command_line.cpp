#include "command_line.h"

#include <getopt.h>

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
  return "unknown option " + bad.substr(0, bad.find('='));
}

}  // namespace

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

bool ParseNumberList(const std::string& text, int low, int high,
                     std::vector<int>* numbers) {
  std::vector<int> found;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(from, comma - from);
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
    from = comma + 1;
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
