// The text of `trovik --help`: what the keyer does, its arguments, keys, environment
// settings and exit codes.
#pragma once

extern const char* const USAGE_TEXT;
constexpr const char* VERSION_LINE = "trovik 1.1.4\n";  // what --version prints
