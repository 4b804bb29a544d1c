// The text of `trovik --help`: what the keyer does, its arguments, keys, environment
// settings and exit codes.
#pragma once

extern const char* const USAGE_TEXT;
