// The one argument grammar of the tools, glibc's getopt_long: short options
// that may be bundled and take their value joined or separate (-b9600,
// -b 9600), long ones with the value after = or separate (--baud=9600,
// --baud 9600), unambiguous prefixes of long names, options and operands in
// any order, and "--" to end the options.
#ifndef ZUMIK_TOOLS_SERIAL_COMMAND_LINE_H
#define ZUMIK_TOOLS_SERIAL_COMMAND_LINE_H

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct OptionRule {
  const char* longName;
  char shortName;  // 0: long form only
  bool takesValue;
};

// Applies one option by its index in the rules; an error text when its
// value is not acceptable, else empty.
using ApplyOption =
    std::function<std::string(std::size_t index, const std::string& value)>;

// Scans the words after the program name. Operands go to *operands in
// their order. Returns the first error ("unknown option -Z", "--baud needs
// a value", "--json takes no value", or what apply said), else empty.
std::string Scan(const std::vector<std::string>& words,
                 const std::vector<OptionRule>& rules, const ApplyOption& apply,
                 std::vector<std::string>* operands);

// "--baud" or "-b, --baud", as messages name an option.
std::string OptionName(const OptionRule& rule);

// A whole decimal number from low to high and nothing else: no sign, no
// blank, no other base. False (out untouched) otherwise.
bool ParseInteger(const std::string& text, long low, long high, long* out);
bool ParseInteger(const std::string& text, long low, long high, int* out);

// The pieces of text between the separators: "a,,b" is "a", "", "b"; an
// empty text is one empty piece.
std::vector<std::string> Split(const std::string& text, char separator);

// A list of numbers from low to high with ranges, "1,2,5" or "1-4,7", in
// the order given (ranges ascending). False for anything else, an empty
// list included.
bool ParseNumberList(const std::string& text, int low, int high,
                     std::vector<int>* numbers);

// The text in small letters, for words read without regard to case.
std::string Lower(std::string text);

// Edits between two names (insert, delete, change, swap neighbours), for
// suggesting the name that a mistyped one was meant to be.
int Distance(const std::string& a, const std::string& b);

// "A", "A or B", "A, B or C".
std::string Joined(const std::vector<std::string>& names);

}  // namespace cli

#endif  // ZUMIK_TOOLS_SERIAL_COMMAND_LINE_H
