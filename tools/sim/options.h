// The command line of zumik-sim.
#ifndef ZUMIK_SIM_OPTIONS_H
#define ZUMIK_SIM_OPTIONS_H

#include <string>
#include <vector>

#include "line_settings.h"
#include "simulator.h"

namespace sim {

using serial::LineSettings;

struct Options {
  std::string device;  // a line name (serial::MakePort), or empty
  bool pty = false;
  std::string listen;  // tcp:HOST:PORT to wait for hosts on, or empty
  std::string link;    // symlink to the pseudo-terminal's slave, or empty
  LineSettings line;
  SimConfig sim;
  int paceBaud = 0;  // 0: answers go out at once
  int idleMs = 100;  // a partial frame is dropped after this much quiet
  std::string logPath;
  std::vector<std::string> presets;  // command files, read in order at start
  bool controlInput = false;         // commands on standard input
  std::string controlSocket;         // a Unix socket for commands, or empty
  bool quiet = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name (the grammar of
// getopt_long). False with *error set on a usage error.
bool ParseOptions(const std::vector<std::string>& args, Options* options,
                  std::string* error);

// "1,2,5" or with ranges "1-4,7"; station numbers 0 to 255.
bool ParseStations(const std::string& text, std::vector<int>* stations);

const char* HelpText();

}  // namespace sim

#endif  // ZUMIK_SIM_OPTIONS_H
