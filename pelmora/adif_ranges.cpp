/*
 * Counts an ADIF file's QSOs, either in one reading or in byte ranges shared among worker threads.
 * In the threaded pass each task guesses its range's start and target by a plain byte search, then
 * parses records into its own tally. A serial loop then walks the results in file order, rereads
 * ranges whose guess was wrong, and adds up the tallies. The true starts it collects are kept in
 * the run, so that a later pass can read the same ranges without guessing.
 */
#include "pelmora/adif_ranges.h"

#include <algorithm>
#include <cstring>

#include "pelmora/file_io.h"
#include "pelmora/fixed_width_reader.h"
#include "pelmora/interrupt.h"
#include "pelmora/run_state.h"
#include "pelmora/worker_pool.h"
#include "platform/console/console.h"

namespace {

constexpr size_t PIECE_BYTES = 64 * 1024;
constexpr size_t GUESS_PIECE_BYTES = 4096;
constexpr size_t END_TAG_BYTES = 5;  // "<EOR>"

// Needs five readable bytes at p. Setting bit 0x20 folds the letters' case, so 'E' (0x45) becomes
// 'e' (0x65).
bool is_end_tag(const char* p) {
  return p[0] == '<' && (p[1] | 0x20) == 'e' && (p[2] | 0x20) == 'o' && (p[3] | 0x20) == 'r' && p[4] == '>';
}

// Ranges whose tallies are held at once by the counting pass, per worker.
constexpr int64_t RANGES_PER_WORKER_ROUND = 16;

}  // namespace

int64_t adif_range_guess(File& file, int64_t k, int64_t end) {
  if (k == 0) return 0;
  int64_t at = k * ADIF_RANGE_BYTES;
  char piece[GUESS_PIECE_BYTES];
  while (at < end) {
    size_t want = static_cast<size_t>(std::min<int64_t>(GUESS_PIECE_BYTES, end - at));
    size_t got = read_up_to(file, at, piece, want);
    // This also ends the search when no tag is left: after a full piece of 100 bytes the place
    // moves on by 96, and the last 4 bytes are too few for a tag.
    if (got < END_TAG_BYTES) return end;
    const char* p = piece;
    const char* last = piece + got - END_TAG_BYTES;  // the last place a whole tag can start
    while (p <= last) {
      const void* lt = std::memchr(p, '<', static_cast<size_t>(last - p) + 1);
      if (lt == nullptr) break;
      p = static_cast<const char*>(lt);
      if (is_end_tag(p)) return at + (p - piece) + static_cast<int64_t>(END_TAG_BYTES);
      ++p;
    }
    if (got < want) return end;
    // The next piece starts where a tag cut by this one's end could start.
    at += static_cast<int64_t>(got - (END_TAG_BYTES - 1));
  }
  return end;
}

void read_adif_range(File& file, int64_t from, int64_t target, int64_t end, bool keep_lines,
                     std::vector<char>& piece, AdifRangeRead& out) {
  out.tally = AdifTally();
  out.lines.clear();
  out.line_count = 0;
  out.stop = from;
  // A long field in the range before can reach past this whole range. Then nothing is counted
  // here, and stop hands the same place on to the next range.
  if (from >= target) return;
  if (piece.size() < PIECE_BYTES) piece.resize(PIECE_BYTES);
  AdifReader reader;
  reader.header_possible = from == 0;
  AdifRecord record;
  AdifTally& t = out.tally;
  int64_t offset = from;  // the file's place just past the bytes read into the piece
  size_t have = 0;
  size_t at = 0;
  for (;;) {
    if (at == have) {
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(piece.size()), end - offset));
      have = want == 0 ? 0 : read_up_to(file, offset, piece.data(), want);
      at = 0;
      if (have == 0) {
        // A record still open when the bytes end gives no line, and is counted as unterminated.
        AdifEnd e = adif_finish(reader);
        if (e.record_dropped) ++t.unterminated;
        t.data_cut = t.data_cut || e.data_cut;
        out.stop = offset;
        return;
      }
      offset += static_cast<int64_t>(have);
    }
    bool done = false;
    // Consuming stops just past a record's end tag or uses up the piece, so when no record is
    // done, at equals have and the next pass reads more. Parser state carries over, so a tag or
    // field may span pieces.
    at += adif_consume(reader, piece.data() + at, have - at, record, &done);
    if (!done) continue;
    check_interrupt();
    // The header is asked too, and so is a QSO that gives no line; the first station found stays.
    if (t.station.empty()) t.station = adif_station_call(record);
    if (record.kind == AdifRecordKind::qso) {
      char line[EXPORT_LINE_CHARS];
      AdifLine got = adif_export_line(record, line);
      if (got.freq_unreadable) ++t.freq_unreadable;
      if (got.skip != AdifSkip::none) {
        ++t.skipped[static_cast<int>(got.skip)];
      } else {
        if (got.frequency == AdifFrequency::none) ++t.no_frequency;
        ++t.lines;
        if (keep_lines) {
          out.lines.insert(out.lines.end(), line, line + EXPORT_LINE_CHARS);
          out.lines.push_back('\r');
          out.lines.push_back('\n');
          ++out.line_count;
        }
      }
    }
    // The file place just past this record: with offset 131072, have 65536 and at 300 it is 65836.
    // Testing it only here means a range never stops inside a record.
    int64_t place = offset - static_cast<int64_t>(have - at);
    if (place >= target) {
      out.stop = place;
      return;
    }
  }
}

// Call it in file order, since the earliest station that is not empty wins.
void add_adif_tally(AdifTally& into, const AdifTally& later) {
  into.lines += later.lines;
  for (int i = 0; i < ADIF_SKIP_KINDS; ++i) into.skipped[i] += later.skipped[i];
  into.freq_unreadable += later.freq_unreadable;
  into.no_frequency += later.no_frequency;
  into.unterminated += later.unterminated;
  into.data_cut = into.data_cut || later.data_cut;
  if (into.station.empty()) into.station = later.station;
}

AdifCount count_adif_ranges(RunState& run, Console& con, File& file, int64_t end, int workers) {
  // Rounds up, so 600000 bytes make 3 ranges, and an empty file still makes one.
  int64_t ranges = std::max<int64_t>(1, (end + ADIF_RANGE_BYTES - 1) / ADIF_RANGE_BYTES);
  WorkerPool pool;
  start_pool(pool, static_cast<int>(std::min<int64_t>(workers, ranges)));
  std::vector<std::vector<char>> pieces(static_cast<size_t>(pool.workers));
  int64_t round = RANGES_PER_WORKER_ROUND * pool.workers;
  std::vector<AdifRangeRead> reads(static_cast<size_t>(round));
  std::vector<int64_t> froms(static_cast<size_t>(round));
  std::vector<int64_t> targets(static_cast<size_t>(round));
  AdifCount count;
  int64_t place = 0;  // where the reading so far really stopped
  for (int64_t first = 0; first < ranges; first += round) {
    int64_t n = std::min(round, ranges - first);
    // Tasks share no results: slot t belongs to the range and piece w to the worker. A range's
    // target is the same guess as the next one's start, so correct guesses join without gap or
    // overlap.
    run_tasks(pool, run, con, static_cast<size_t>(n), [&](size_t t, int w) {
      int64_t k = first + static_cast<int64_t>(t);
      froms[t] = adif_range_guess(file, k, end);
      targets[t] = k + 1 < ranges ? adif_range_guess(file, k + 1, end) : end;
      read_adif_range(file, froms[t], targets[t], end, false, pieces[static_cast<size_t>(w)], reads[t]);
    });
    // A wrong target does no harm to a range that started right: it only sets the earliest stop,
    // which still falls at a real record end or the end of the bytes.
    for (size_t t = 0; t < static_cast<size_t>(n); ++t) {
      // A guess that an "<EOR>" inside a field's data misled: read from the true place.
      if (froms[t] != place) read_adif_range(file, place, targets[t], end, false, pieces[0], reads[t]);
      // Two equal entries in a row mark a range that a long field swallowed.
      count.starts.push_back(place);
      add_adif_tally(count.tally, reads[t].tally);
      place = reads[t].stop;
    }
  }
  count.starts.push_back(place);
  return count;
}

void take_adif_count(RunState& run, const AdifTally& tally) {
  run.adif = tally;
  run.input_lines = tally.lines;
  run.adif_counted = true;
  // A station given by the user is left alone.
  if (run.station_from_file) run.station_call = tally.station;
}

int adif_range_workers(int64_t free_memory, int cores) {
  // A worker holds its read piece and a range's lines twice (export and bucket lines), which
  // at the shortest records that give a line comes to about twice the range's bytes.
  constexpr int64_t PER_WORKER = 2 * ADIF_RANGE_BYTES + static_cast<int64_t>(PIECE_BYTES);
  constexpr int64_t MAX_ADIF_WORKERS = 16;
  // With 2000000 bytes free, 589824 per worker gives 3. The result may be 0, which adif_in_ranges
  // turns into a single reading. Raising cores to at least 1 keeps the clamp's upper bound above
  // its lower one.
  int64_t fit = free_memory / PER_WORKER;
  return static_cast<int>(std::clamp<int64_t>(fit, 0, std::min<int64_t>(std::max(cores, 1), MAX_ADIF_WORKERS)));
}

bool adif_in_ranges(const RunState& run, int workers) {
  return workers >= 2 && run.fs->allows_threads() && run.export_bytes > ADIF_RANGE_BYTES;
}

void count_adif_lines(RunState& run, int workers) {
  File file;
  open_file(*run.fs, file, run.export_path, OpenMode::read_write);
  if (adif_in_ranges(run, workers)) {
    Console quiet;  // nothing is drawn: the counting pass makes no progress steps
    AdifCount count = count_adif_ranges(run, quiet, file, run.export_bytes, workers);
    take_adif_count(run, count.tally);
    run.adif_starts = std::move(count.starts);
    close_file(file);
    return;
  }
  Reader reader(file);
  reader.limit = run.export_bytes;  // a file another program keeps growing must still end
  {
    ExportSource source;
    source.format = ExportFormat::adif;
    source.reader = &reader;
    char line[EXPORT_LINE_CHARS];
    bool complete = false;
    // The lines are thrown away; reading them is what fills the source's tally.
    while (next_export_line(source, line, &complete)) {
    }
    take_adif_count(run, source.tally);
  }
  close_file(file);
}
