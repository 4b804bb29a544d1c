// pelmora's command line as its users type it: options anywhere, "--" ends them, then
// EXPORT and, optionally, the window's COLUMN and ROW.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  bool help = false;     // --help or -h: nothing else counts
  bool version = false;  // --version
  bool wait = false;     // --wait
  bool page = false;     // --page
  bool batch = false;    // --batch: no window, no key waited for
  bool verbose = false;  // -v, --verbose
  bool station_given = false;
  std::string station;  // --station CALL or --station=CALL
  // EXPORT, COLUMN and ROW as given; the window's place filled in when both were left out.
  std::vector<std::string> arguments;
};

// Where the window goes without COLUMN and ROW: centred on the 80x25 screen, where the logging
// program put it when it started pelmora.
constexpr const char* DEFAULT_COLUMN = "17";
constexpr const char* DEFAULT_ROW = "6";

// `args` are the arguments after the program's name. 0, or exit code 1 with *why: an unknown
// option, --station without its call, no EXPORT, a COLUMN without its ROW, or an argument
// more than EXPORT COLUMN ROW. An argument that starts with "-" and then a digit or "$" is a
// (negative) number, not an option.
int parse_pelmora_options(const std::vector<std::string>& args, CommandLine* out, std::string* why);
