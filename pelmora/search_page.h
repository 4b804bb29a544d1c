// The search page that --page puts beside the lookup files: index.html, which names the
// station and the build date, lookup.js, which finds a call in its lookup file, and the
// index calls.idx that it reads first.
#pragma once

#include <cstdint>
#include <string>

struct RunState;

extern const char* const SEARCH_PAGE_HTML;
extern const char* const SEARCH_PAGE_JS;

// The text with &, <, >, " and ' written as HTML entities.
std::string html_escaped(const std::string& text);
// The page for a station ("" when it is not known) and a build date, YYYY-MM-DD.
std::string search_page_html(const std::string& station, const std::string& built);
// The UTC date of `seconds` since 1970, YYYY-MM-DD.
std::string utc_date(int64_t seconds);
// The build date: SOURCE_DATE_EPOCH's when it is set (reproducible builds), else today's.
std::string build_date();
// calls.idx, lookup.js and index.html in output_dir, each written under a temporary name and renamed,
// so that a failed run never leaves half a page where a whole one was.
void write_search_page(RunState& run);
