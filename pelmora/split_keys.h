// The keys that split one bucket's merge into stretches that workers merge side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct File;

// Split keys for a merge in about `parts` stretches: the keys of lines spread over the n
// records of `bucket`, normalised, at even places among them; strictly rising. None for one
// stretch. Any keys give the same files; these give stretches of about equal size.
std::vector<std::string> split_keys(File& bucket, int64_t n, size_t parts);
