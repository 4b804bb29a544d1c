// A private directory for the fuzz targets that need real files: made on first use, removed
// with everything in it when the fuzzer exits normally, so no run leaves files behind.
#pragma once

#include <cstddef>
#include <string>

// The directory's path, without a trailing "/". Aborts when it cannot be made.
const std::string& fuzz_temp_dir();

// Replaces the file at `path` with `size` bytes; aborts on any failure, because a target that
// cannot set up its input would otherwise report a false finding.
void write_whole_file(const std::string& path, const void* data, size_t size);
// The whole file; aborts when it cannot be read.
std::string read_whole_file(const std::string& path);
