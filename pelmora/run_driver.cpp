#include "pelmora/run_driver.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "pelmora/adif_ranges.h"
#include "pelmora/bucket_line.h"
#include "pelmora/bucket_sort.h"
#include "pelmora/command_line.h"
#include "pelmora/export_source.h"
#include "pelmora/fatal.h"
#include "pelmora/file_io.h"
#include "pelmora/interrupt.h"
#include "pelmora/search_page.h"
#include "pelmora/split_into_buckets.h"
#include "pelmora/usage.h"
#include "pelmora/window_layout.h"
#include "platform/base/parse_decimal.h"
#include "platform/console/console.h"
#include "platform/console/console_backend.h"

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

void write_at(Console& con, WindowPlace place, const std::string& text) {
  goto_xy(con, place.x, place.y);
  write_text(con, text);
}

// strerror, except where the file layer's own rules refused the file.
std::string open_failure(FileSystem& fs, const std::string& path, int err) {
  FileInfo info;
  if (err == EACCES && fs.info_at(AT_FDCWD, path, true, &info) == 0) {
    if (info.kind != FileKind::regular) return "not a regular file";
    if (!info.owner_writable) return "the file is read-only";
  }
  return std::strerror(err);
}

}  // namespace

int parse_command_line(int argc, char** argv, RunState& run, std::string* why) {
  if (argc - 1 < 3) {
    *why = "expected three arguments, EXPORT COLUMN ROW (pelmora --help explains them)";
    return 1;
  }
  run.export_path = argv[1];
  int32_t value = 0;
  if (!parse_int32(argv[2], true, &value)) {
    *why = "the window column " + quoted(argv[2]) + " is not an integer";
    return 2;
  }
  run.window_x = static_cast<uint8_t>(static_cast<uint32_t>(value));
  if (!parse_int32(argv[3], true, &value)) {
    *why = "the window row " + quoted(argv[3]) + " is not an integer";
    return 3;
  }
  run.window_y = static_cast<uint8_t>(static_cast<uint32_t>(value));

  // Opened for reading and writing although it is only read: a read-only export is refused.
  File file;
  int err = try_open_file(*run.fs, file, run.export_path, OpenMode::read_write);
  const char* step = "open";
  int64_t size = 0;
  if (err == 0) {
    err = try_file_size(file, &size);
    step = "size";
    if (err == 0 && size > 0) {
      // Its first bytes tell its format; a failing read is the I/O error stop.
      Reader head(file);
      if (!at_end(head)) run.export_format = detect_export_format(head.buffer.data(), head.len);
    }
    int close_err = try_close_file(file);
    if (err == 0) {
      err = close_err;
      step = "close";
    }
  }
  if (err != 0) {
    *why = std::string("cannot ") + step + " the export " + quoted(run.export_path) + ": " +
           open_failure(*run.fs, run.export_path, err);
    return 4;
  }
  if (run.export_format == ExportFormat::cabrillo || run.export_format == ExportFormat::adx) {
    // Read as an export it would give a few garbage lines and exit 0: say what it is instead.
    *why = "the export " + quoted(run.export_path) + " is " + other_format_name(run.export_format) +
           ", which pelmora does not read: export the log as ADIF (.adi)";
    return OTHER_FORMAT_EXIT;
  }
  run.export_bytes = size;
  run.input_lines = size / EXPORT_LINE_BYTES;
  return 0;
}

void draw_main_window(const RunState& run, Console& con) {
  int x = run.window_x;
  int y = run.window_y;
  // A window that does not fit is ignored by set_window: the whole screen serves instead.
  set_window(con, x, y, x + WINDOW_COLS - 1, y + WINDOW_ROWS - 1);
  set_background(con, BLUE);
  set_foreground(con, YELLOW);
  clear_window(con);
  write_at(con, TITLE_PLACE, TITLE);
  write_at(con, SUBTITLE_PLACE, "for Skelda");
  // The lines under the banner say what the run makes.
  write_at(con, {2, 8}, "Lookup files of the log, one for each first");
  write_at(con, {2, 9}, "character of the worked station's call sign,");
  write_at(con, {11, 11}, "sorted by call, mode, band,");
  write_at(con, {13, 12}, "date and time.");
}

void show_input_lines(const RunState& run, Console& con) {
  write_at(con, INPUT_LOG_PLACE, "INPUT LOG:  " + std::to_string(run.input_lines) + " QSO");
}

void show_files_created(Console& con) {
  goto_xy(con, FILES_CREATED_PLACE.x, FILES_CREATED_PLACE.y);
  write_number(con, BUCKET_COUNT, 3);
  write_text(con, " Files created");
  write_at(con, PRESS_ANY_KEY_PLACE, "Press any key");
}

int prepare_output_directory(RunState& run, std::string* why) {
  // The name as given serves the whole run: a trimmed copy could name another file.
  const std::string& path = run.export_path;
  // The search for the last "/" stops at the first character, so a "/" there counts as none.
  // A bare file name is in the current directory. The search for the last "/" stops at the
  // first character, so a "/" there alone gives no directory part.
  size_t slash = path.rfind('/');
  if (slash == 0) {
    *why = "the export path " + quoted(path) + " has no directory part (no \"/\" after its start)";
    return 5;
  }
  run.export_dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    *why = "the export's file name " + quoted(name) + " has no \".\"";
    return 6;
  }
  if (dot == 0) {
    // An empty base name would make the export's own directory the output directory and
    // delete the files in it.
    *why = "the export's file name " + quoted(name) + " has nothing before its last \".\"";
    return 6;
  }
  run.base_name = name.substr(0, dot);
  if (run.base_name == "." || run.base_name == "..") {
    // The same danger: "..TXT" would empty the export's own directory, "...TXT" its parent.
    *why = "the export's file name " + quoted(name) + " would name its own directory or the one above";
    return 6;
  }
  std::string dir = run.export_dir + run.base_name;
  run.output_dir = dir + "/";
  PathKind kind = look_up_path(*run.fs, dir);
  if (kind == PathKind::missing) {
    int err = try_make_directory(*run.fs, dir);
    if (err == EEXIST) {
      kind = look_up_path(*run.fs, dir);  // made meanwhile, by another run perhaps: as found
    } else {
      if (err != 0) {
        run.pending_error = err;
        run.pending_place = "mkdir " + dir;
      }
      open_output_directory(run);
      return lock_output_directory(run, why);
    }
  }
  switch (kind) {
    case PathKind::missing:  // gone again at once: the file operations will tell
      open_output_directory(run);
      break;
    case PathKind::directory: {
      open_output_directory(run);
      // Locked before anything in it is touched: a second run must not empty it under this one.
      if (int code = lock_output_directory(run, why); code != 0) return code;
      std::string failed;
      if (int err = try_delete_plain_files(run.output, &failed); err != 0) {
        run.pending_error = err;
        run.pending_place = "delete " + failed;
      }
      break;
    }
    case PathKind::symbolic_link:
      *why = quoted(dir) + " is a symbolic link, not a directory for the lookup files";
      return 7;
    case PathKind::other:
      *why = quoted(dir) + " exists and is not a directory";
      return 7;
    case PathKind::unknown:
      // Cannot be looked at: the run goes on and the file operations will tell.
      open_output_directory(run);
      return lock_output_directory(run, why);
  }
  return 0;
}

int lock_output_directory(RunState& run, std::string* why) {
  if (run.output.fd < 0) return 0;  // not opened: its first file operation gives the error
  const std::string dir = run.output_dir.substr(0, run.output_dir.size() - 1);
  for (;;) {
    int err = run.fs->lock(run.output.fd, false);
    if (err == 0) return 0;
    if (err != EWOULDBLOCK) {
      // The file system cannot lock: reported like a failure to empty the directory.
      if (run.pending_error == 0) {
        run.pending_error = err;
        run.pending_place = "lock " + dir;
      }
      return 0;
    }
    if (!run.wait_for_lock) {
      *why = "another pelmora is writing " + dir;
      return 8;
    }
    // Asked again in short steps, so that Ctrl+C and signals act while waiting.
    timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    check_interrupt();
  }
}

void open_output_directory(RunState& run) {
  std::string dir = run.output_dir.substr(0, run.output_dir.size() - 1);
  // A failure is kept in the directory and given by the first file operation in it.
  try_open_directory(*run.fs, run.output, dir);
}

bool parse_free_memory(const char* text, int64_t* bytes) {
  // Digits only; a number too large for 64 bits is as good as any large one.
  constexpr DecimalFormat BYTES = {.blanks = "", .sign = false, .min = 0, .max = INT64_MAX,
                                   .keep_leading_digits = true};
  return text != nullptr && parse_decimal(text, BYTES, bytes);
}

int read_command_line(int argc, char** argv, RunState& run, std::string* why) {
  CommandLine line;
  std::vector<std::string> given(argv + 1, argv + argc);
  if (int code = parse_pelmora_options(given, &line, why); code != 0) return code;
  run.wait_for_lock = line.wait;
  run.page = line.page;
  run.batch = line.batch;
  run.verbose = line.verbose;
  run.station_call = line.station;
  // EXPORT COLUMN ROW, the window's place filled in when it was left out.
  std::vector<char*> args = {argv[0]};
  for (std::string& a : line.arguments) args.push_back(a.data());
  if (int code = parse_command_line(static_cast<int>(args.size()), args.data(), run, why); code != 0) return code;
  run.station_from_file = !line.station_given;
  return 0;
}

void read_memory_setting(RunState& run) {
  if (const char* budget = std::getenv("PELMORA_FREE_MEMORY")) {
    if (!parse_free_memory(budget, &run.free_memory))
      std::fprintf(stderr, "pelmora: PELMORA_FREE_MEMORY=%s is not a number of bytes; ignored\n", budget);
  }
}

void wait_for_any_key(Console& con) {
  set_window(con, 1, 1, SCREEN_COLS, SCREEN_ROWS);
  goto_xy(con, END_CURSOR_PLACE.x, END_CURSOR_PLACE.y);
  present_now(con);
  if (!key_typed_during_run()) read_key(con);
}

void end_run(const RunState& run, Console& con, double seconds) {
  if (con.backend != nullptr) con.backend->restore();
  set_exit_console(nullptr);
  set_interrupt_target(nullptr, nullptr);
  con.on_exit_signal = nullptr;
  std::fputs(adif_tally_report(run.adif).c_str(), stderr);
  if (run.dropped_lines > 0)
    std::fprintf(stderr, "pelmora: lines skipped: %lld (their call sign starts with a character that has no lookup file)\n",
                 static_cast<long long>(run.dropped_lines));
  if (run.verbose) std::fputs(run_summary(run, seconds).c_str(), stderr);
}

std::string run_summary(const RunState& run, double seconds) {
  // The QSOs are what the lookup files hold, counted from their sizes.
  int64_t bytes = 0;
  for (int i = 1; i <= BUCKET_COUNT; ++i) {
    FileInfo info;
    if (run.fs->info_at(run.output.fd, bucket_name(i), false, &info) == 0) bytes += info.size;
  }
  int64_t skipped = run.dropped_lines + run.adif.unterminated;
  for (int64_t n : run.adif.skipped) skipped += n;
  char line[512];
  std::snprintf(line, sizeof line, "pelmora: %lld QSOs read, %lld records skipped, %d files written to %s in %.2f s\n",
                static_cast<long long>(bytes / BUCKET_LINE_BYTES), static_cast<long long>(skipped), BUCKET_COUNT,
                run.output_dir.c_str(), seconds);
  return line;
}

int run_pelmora(int argc, char** argv, Console& con, const std::function<void(Console&)>& open_screen,
                FileSystem& fs) {
  timespec started;
  clock_gettime(CLOCK_MONOTONIC, &started);
  RunState run;
  run.fs = &fs;
  std::string why;
  if (int code = read_command_line(argc, argv, run, &why); code != 0) exit_pelmora(code, why);
  read_memory_setting(run);

  // The screen is taken only once the arguments have passed their checks.
  if (open_screen) open_screen(con);
  set_exit_console(&con);
  // An ADIF file's QSOs are counted first for the window's INPUT LOG line and its bar; where
  // nothing is shown (a headless backend never waits for keys) the split counts them.
  if (run.export_format == ExportFormat::adif && con.backend != nullptr && con.backend->waits_for_keys()) {
    set_interrupt_target(&con, nullptr);  // a long count on a raw terminal must still stop
    count_adif_lines(run, adif_range_workers(run.free_memory, static_cast<int>(std::thread::hardware_concurrency())));
  }
  draw_main_window(run, con);
  show_input_lines(run, con);
  progress_reset(run.progress);
  // While it waits for another run's lock, a stop must leave that run's files alone.
  set_interrupt_target(&con, nullptr);
  if (int code = prepare_output_directory(run, &why); code != 0) exit_pelmora(code, why);
  // From here a stop asked for removes the run files in the output directory.
  set_interrupt_target(&con, &run.output);
  con.on_exit_signal = [](int) { stop_for_interrupt(); };
  split_into_buckets(run, con);
  progress_reset(run.progress);
  sort_all_buckets(run, con);
  if (run.page) write_search_page(run);
  show_files_created(con);
  timespec ended;  // the run's own time, without the wait for a key
  clock_gettime(CLOCK_MONOTONIC, &ended);
  if (!run.batch) wait_for_any_key(con);
  end_run(run, con, static_cast<double>(ended.tv_sec - started.tv_sec) + (ended.tv_nsec - started.tv_nsec) / 1e9);
  return 0;
}
