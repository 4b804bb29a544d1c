// The requests a program answers on standard output, with exit code 0, before it opens
// anything: --help (or -h), --version and --ports (a program's devices). Each is taken only as
// the first argument; both programs ask info_request in main and answer in the same way.
#pragma once

#include <string>
#include <vector>

enum class InfoRequest { none, help, version, ports };

// What `args` (the arguments after the program name) ask for.
InfoRequest info_request(const std::vector<std::string>& args);

// Writes `text` to standard output; the exit code for the request: 0.
int answer_info_request(const std::string& text);
