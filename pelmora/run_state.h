// The state one pelmora run shares between its phases, set in this order by the run driver.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pelmora/export_source.h"
#include "pelmora/file_io.h"
#include "pelmora/progress_bar.h"
#include "platform/files/file_system.h"

struct RunState {
  FileSystem* fs = &posix_file_system();  // every file operation of the run goes through it
  std::string export_path;  // as given: every step of the run opens this one name
  int64_t export_bytes = 0; // the export's size when the run started; ADIF is read no further
  uint8_t window_x = 0;     // screen column and row of the window's top-left corner
  uint8_t window_y = 0;
  int64_t input_lines = 0;  // export size div 42
  std::string export_dir;   // export_path up to and including its last "/"
  std::string base_name;    // the file name up to its last "."
  std::string output_dir;   // export_dir + base_name + "/": where every file goes
  Directory output;         // output_dir, opened once; every file in it is opened through it
  ProgressBar progress;
  bool wait_for_lock = false;  // --wait: wait for another run on the same directory to end
  ExportFormat export_format = ExportFormat::fixed_width;  // told by the export's first bytes
  AdifTally adif;             // an ADIF export's counting pass: its lines and what it passed over
  bool adif_counted = false;  // the count above is there (else the split makes it)
  std::vector<int64_t> adif_starts;  // ... and, when it ran side by side, where its ranges start
  bool page = false;          // --page: index.html and lookup.js go beside the lookup files
  std::string station_call;   // --station, else the ADIF file's own; shown on the page
  bool station_from_file = true;  // no --station: the ADIF file's count gives the station
  bool batch = false;         // --batch: nothing drawn and no key waited for, even on a terminal
  bool verbose = false;       // -v: a summary line on standard error at the end

  // Bytes of memory that batches and chunks are planned from: PELMORA_FREE_MEMORY, else large.
  int64_t free_memory = std::numeric_limits<int64_t>::max();
  // A failure to create or empty the output directory is not reported where it happens: it
  // ends the run when the split opens the export.
  int pending_error = 0;
  std::string pending_place;
  // Lines taken from the export whose call sign starts with a character that has no bucket.
  int64_t dropped_lines = 0;
};
