/*
 * Turns the argument list into a CommandLine in one pass from left to right, then checks the
 * number of plain arguments. One or three are accepted, and a lone EXPORT gets the default window
 * place, so a successful parse without help or version leaves exactly three.
 */
#include "pelmora/command_line.h"

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

bool looks_like_option(const std::string& a) {
  // A lone "-" is a plain argument, and so are "-5" and "-$1F".
  if (a.size() < 2 || a[0] != '-') return false;
  return !((a[1] >= '0' && a[1] <= '9') || a[1] == '$');
}

}  // namespace

int parse_pelmora_options(const std::vector<std::string>& args, CommandLine* out, std::string* why) {
  *out = CommandLine();
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_ended || !looks_like_option(a)) {
      out->arguments.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
    } else if (a == "--help" || a == "-h") {
      out->help = true;
      // Returns before the count check, so `arguments` may be empty here. An unknown option
      // further left has already failed.
      return 0;
    } else if (a == "--version") {
      out->version = true;
      return 0;
    } else if (a == "--wait") {
      out->wait = true;
    } else if (a == "--page") {
      out->page = true;
    } else if (a == "--batch") {
      out->batch = true;
    } else if (a == "-v" || a == "--verbose") {
      out->verbose = true;
    } else if (a == "--station") {
      if (i + 1 == args.size()) {
        *why = "--station needs the station's call sign (pelmora --help explains the options)";
        return 1;
      }
      // The next argument is taken whatever it looks like, even "--wait" or "--".
      out->station = args[++i];
      out->station_given = true;
    } else if (a.rfind("--station=", 0) == 0) {
      out->station = a.substr(10);
      out->station_given = true;
    } else {
      *why = "unknown option " + quoted(a) + " (pelmora --help lists the options)";
      return 1;
    }
  }
  std::vector<std::string>& got = out->arguments;
  if (got.empty()) {
    *why = "expected EXPORT [COLUMN ROW] (pelmora --help explains them)";
    return 1;
  }
  if (got.size() == 2) {
    *why = "the window column " + quoted(got[1]) + " needs its row: EXPORT COLUMN ROW, or EXPORT alone";
    return 1;
  }
  if (got.size() > 3) {
    *why = "one argument too many: " + quoted(got[3]) + " (pelmora takes EXPORT [COLUMN ROW])";
    return 1;
  }
  if (got.size() == 1) {
    got.push_back(DEFAULT_COLUMN);
    got.push_back(DEFAULT_ROW);
  }
  return 0;
}
