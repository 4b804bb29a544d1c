// pelmora's spine: arguments, window and banner, output directory, split, sort, closing lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pelmora/run_state.h"

struct Console;

constexpr int WINDOW_COLS = 48;
constexpr int WINDOW_ROWS = 14;
constexpr const char* TITLE = "Pelmora (Light) v. 1.2.0";
// What --version prints: the version the build gives pelmora (its man page and package say it too).
constexpr const char* VERSION_LINE = "pelmora " PELMORA_VERSION "\n";

// The exit code of an export that plainly is another logger format (Cabrillo, ADX).
constexpr int OTHER_FORMAT_EXIT = 9;

// Fills export_path, window_x, window_y, input_lines and export_format (from the export's
// first bytes). 0, or exit code 1 to 4 or OTHER_FORMAT_EXIT with *why.
int parse_command_line(int argc, char** argv, RunState& run, std::string* why);
// The options (anywhere, "--" ending them), EXPORT and the window's place (centred when left
// out), then parse_command_line; an ADIF export is read through once, up to its size at open,
// for its line count and station. 0, or an exit code of parse_command_line's with *why.
int read_command_line(int argc, char** argv, RunState& run, std::string* why);
// PELMORA_FREE_MEMORY into run.free_memory; a value that is not a number is said and ignored.
void read_memory_setting(RunState& run);
// The 48x14 window at (window_x, window_y), yellow on blue, with its banner.
void draw_main_window(const RunState& run, Console& con);
// "INPUT LOG:  " n " QSO" under the banner.
void show_input_lines(const RunState& run, Console& con);
// The closing lines: the number of files created and "Press any key".
void show_files_created(Console& con);
// Waits for a key on the whole screen, unless one was typed during the run.
void wait_for_any_key(Console& con);
// Gives the terminal back and reports what the run passed over on standard error, and with
// -v the run's summary line, `seconds` after it started.
void end_run(const RunState& run, Console& con, double seconds = 0);
// The -v line: QSOs in the lookup files, records and lines skipped, files, directory, time.
std::string run_summary(const RunState& run, double seconds);
// Fills export_dir, base_name and output_dir, creates or locks and empties the output
// directory. 0, or exit code 5 to 8 with *why. A failure to create or empty it is left in
// run.pending_error for the split to report.
int prepare_output_directory(RunState& run, std::string* why);
// Locks the opened output directory for the run (the lock goes with the process). 0, or exit
// code 8 with *why when another run holds it and run.wait_for_lock is false; with it, waits.
int lock_output_directory(RunState& run, std::string* why);
// Opens run.output_dir as run.output, without following a symbolic link; a failure is given
// by the first file operation in it.
void open_output_directory(RunState& run);
// Reads an ADIF export through once for the lines it gives (input_lines), what it passes over
// and the station's call. Failures are the I/O error stop.
// PELMORA_FREE_MEMORY's value: a decimal number of bytes (large ones saturate). False for
// anything else.
bool parse_free_memory(const char* text, int64_t* bytes);

// The whole program. `open_screen` gives `con` its backend once the arguments have passed
// their checks, so a wrong call leaves the terminal alone; without it `con` is used as it is.
// Every file operation goes through `fs`. Returns 0; every failure ends the process.
int run_pelmora(int argc, char** argv, Console& con,
                const std::function<void(Console&)>& open_screen = {},
                FileSystem& fs = posix_file_system());
