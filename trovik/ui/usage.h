// The text of `trovik --help`: what the keyer does, its arguments, keys, environment
// settings and exit codes.
#pragma once

extern const char* const USAGE_TEXT;
// What --version prints: the version the build gives trovik (its man page and package say it too).
constexpr const char* VERSION_LINE = "trovik " TROVIK_VERSION "\n";
