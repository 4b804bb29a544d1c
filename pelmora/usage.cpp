#include "pelmora/usage.h"

const char* pelmora_usage() {
  return R"(Usage: pelmora [OPTIONS] EXPORT [COLUMN ROW]
       pelmora --help
       pelmora --version

Builds the call-sign lookup files of a Skelda log export, or of an ADIF file
from any logger. The export's QSOs are split by the first character of the
worked station's call sign into 36 files, 0.TXT to 9.TXT and A.TXT to Z.TXT,
and each file is sorted by call sign, mode, band, date and time.

Options (before or after the arguments; "--" ends them)
  --batch  draw nothing and wait for no key, even on a terminal, as from a
           script: pelmora --batch log.adi && rsync ...
  -v, --verbose
           at the end, one line on standard error: QSOs read, records
           skipped, files written, the directory and the seconds taken;
           without it a run that goes well prints nothing
  --wait   when another pelmora is writing the same output directory, wait
           for it to end instead of being refused (exit 8)
  --page   also write index.html, lookup.js and calls.idx into the directory:
           a search page for the log, to publish with the files (see Search
           page)
  --station CALL
           the station's call sign that the page shows; without it an ADIF
           file's STATION_CALLSIGN (or OPERATOR) is taken, from its header or
           else from the first QSO that has one

Arguments
  EXPORT   path of the export. It is taken as an ADIF file (.adi) when,
           after an optional UTF-8 byte-order mark and white space, it starts
           with a field tag such as <ADIF_VER:5> or <CALL:4> (any case), or
           when <EOH> (any case) ends a header within its first 64 KB; anything
           else is a Skelda export, a sequence of 42-byte lines (40 characters
           and CR LF). A Cabrillo log (START-OF-LOG: at its start) or an ADX
           file (<?xml and an <ADX> element) is refused (exit 9), unless its
           first line is an export line. An ADIF file is read up to the size
           it had when the run started. A bare file name is in the current
           directory; the name is taken as given, blanks included. The files
           go to a directory beside the export, named after it without its
           last extension: /home/me/log/EXPORT.TXT gives /home/me/log/EXPORT/
           (and mylog.adi gives mylog/). That directory is created, or emptied of
           its plain files (regular, writable, not hidden); read-only files
           (owner write bit clear), hidden files (name starting with "."),
           subdirectories and everything else stay. The directory is locked
           for the run: a second pelmora on it (by any path) is refused, or
           waits with --wait.
  COLUMN   screen column of the window's left edge and screen row of its top
  ROW      edge: decimal, or hexadecimal after "$" ($0A), optionally signed;
           only the low 8 bits count. When the 48x14 window does not fit the
           80x25 screen, the whole screen serves as the window. Left out (both),
           the window is centred: column 17, row 6.

On a terminal pelmora shows its window with a progress bar and waits for a key
at the end. With --batch, or without a terminal (standard input or output not
a terminal, as from a script or cron, or a terminal that cannot position the
cursor, as TERM=dumb) nothing is drawn and nothing is waited for.

Exit codes
  0  the 36 files were created
  1  no EXPORT, a COLUMN without its ROW, an argument more than EXPORT
     COLUMN ROW, an unknown option, or --station without its call
  2  COLUMN is not an integer
  3  ROW is not an integer
  4  the export cannot be opened for reading and writing, sized or closed
     (a read-only export included)
  5  EXPORT's only "/" is its first character (a file in /)
  6  the export's file name has no ".", or nothing, "." or ".." before its
     last "." (which would name the export's own directory or its parent)
  7  the output directory's name exists and is not a directory (a symbolic
     link included)
  8  another pelmora is writing the output directory (and --wait was not
     given); nothing in it was touched
  9  the export is a Cabrillo log or an ADX file; nothing was touched
  128+N  stopped by signal N, or by Ctrl+C (130): see Stopping
Each of 1 to 9 writes one line on standard error saying what was wrong.

I/O errors
  Any other failing file operation stops the run at once with one line on
  standard output,
      Runtime error NNN at PLACE.
  NNN being the error number in three digits and PLACE the operation and the
  file, and exits with the error number as its code. The numbers are Linux errno
  values (002 no such file, 013 permission denied or a read-only file, 028 no
  space left, 040 a symbolic link where a bucket or run file would be, ...),
  100 for reading past the end of a file, 101 for a short write and 103 for a
  file that is not open. Files written so far stay as they are.

Stopping
  Ctrl+C in the window, or the signal SIGINT, SIGTERM, SIGHUP or SIGQUIT, stops
  the run within a moment wherever it is: the run files temp1.txt to temp3.txt
  and those of --page (calls.tmp1, calls.tmp2, calls.idx.tmp) are removed, the
  terminal is given back, and the exit code is 128 plus the signal's number
  (130 for Ctrl+C and SIGINT, 143 for SIGTERM, 129 for SIGHUP).
  The export is never written. Each lookup file is left as far as it was
  written: it may be missing, unsorted or cut short.

Environment
  PELMORA_FREE_MEMORY=BYTES
     The memory to plan with, instead of treating memory as large: a batch of
     the split holds BYTES/48 lines and a chunk of the sort BYTES/74 lines, each
     at most 8000 and at least 1 (144 gives batches of 3 lines and chunks of 1
     line). Small settings take longer; they change the files only where the
     merge of a file larger than a chunk places lines outside every band (see
     below). With room for more than one chunk, as many chunks as fit (at most
     one per core and 8) are sorted and merged at once on threads of their own,
     and with room for two batches the split writes one while it reads the
     next; the files are the same either way. With --page the index's QSOs of
     prefixed forms are sorted BYTES/68 at a time (at most 16384), and more
     than that are merged through the run files calls.tmp1 and calls.tmp2;
     calls.idx is the same either way.

Output files
  All 36 files are always there, empty ones included. Each is a plain sequence
  of 46-byte lines, 44 characters and CR LF:
    1-12   date, the export's 10 characters and 2 blanks
    13-18  time
    19-25  frequency: the band in MHz (1.8 3.5 7.0 10 14 18 21 24 28 50 144 220
           432 902 1296 2304 5760 10450) right-aligned in 5, then 2 blanks; a
           frequency outside every band shows its own value, rounded to one
           decimal below 10 and to a whole number above
    26-31  mode, right-aligned in 4, then 2 blanks
    32-44  call sign
  Lines are ordered by call sign (by character code, so a shorter call comes
  before a longer one that starts the same), then mode (SSB, RTTY, CW, FM, SSTV,
  PSK3, others), band, date and time; equal lines keep the export's order. A
  file of only one line is left exactly as exported. In a file of more than
  8000 lines (or more than a chunk), lines outside every band are merged by
  their rounded frequency, which may place them differently.
  Lines shorter than 40 characters are skipped, and so are lines whose call
  sign starts with anything but a digit, a capital letter or one of :;<=>?@
  (these go to A.TXT to G.TXT); the number of the latter is reported on
  standard error. While a large file is sorted, the run files temp1.txt,
  temp2.txt and temp3.txt may exist in the directory.

ADIF files
  Each QSO record (ended by <EOR>) becomes one export line: QSO_DATE YYYYMMDD
  as 05-May-98, TIME_ON HHMM or HHMMSS as HHMM, FREQ (MHz, a decimal comma
  read as the point) cut to 6 characters
  (digits after the point dropped, never rounded) or else the lower edge of
  BAND, SUBMODE or else MODE cut to 5 characters, CALL; mode and call in upper
  case. A record with no CALL, one of more than 13 characters or holding a
  blank, with no or an invalid QSO_DATE or a year outside 1955-2054, or with
  no or an invalid TIME_ON is skipped, and so is a last record without <EOR>;
  standard error says how many, by reason.

Search page
  With --page the directory also holds index.html, lookup.js and calls.idx,
  an index of the lookup files: copy the directory to any web server as it
  is. A visitor types a call sign and sees every QSO with it in every form
  worked (DL1ABC also finds DL1ABC/P and EA8/DL1ABC), or types a prefix (DL1*)
  and sees the calls that start with it; the page reads a few small pieces of
  calls.idx and of the call's lookup file where the server answers range
  requests, else the whole files. Some browsers do not let a page opened from
  disk (file://) read files: serve it. The page shows the station (see
  --station) and the build date, taken from SOURCE_DATE_EPOCH when that is set.
)";
}
