/*
 * Compares only the first argument, and exactly, so "--help" after another argument gives none, as
 * does an empty list; answering returns exit code 0.
 */
#include "platform/base/info_request.h"

#include <cstdio>

InfoRequest info_request(const std::vector<std::string>& args) {
  if (args.empty()) return InfoRequest::none;
  if (args[0] == "--help" || args[0] == "-h") return InfoRequest::help;
  if (args[0] == "--version") return InfoRequest::version;
  if (args[0] == "--ports") return InfoRequest::ports;
  return InfoRequest::none;
}

int answer_info_request(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return 0;
}
