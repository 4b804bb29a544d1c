#pragma once

// What `pelmora --help` prints; pelmora/USAGE.md holds the same text.
const char* pelmora_usage();
