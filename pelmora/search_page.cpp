#include "pelmora/search_page.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pelmora/call_index.h"
#include "pelmora/file_io.h"
#include "pelmora/run_state.h"

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void write_whole_file(Directory& dir, const std::string& name, const std::string& text) {
  std::string temporary = name + ".tmp";
  File file;
  open_file(dir, file, temporary, OpenMode::create_nofollow);
  Writer writer(file);
  write_bytes(writer, text.data(), text.size());
  flush_writer(writer);
  close_file(file);
  rename_file(dir, temporary, name);
}

}  // namespace

std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string search_page_html(const std::string& station, const std::string& built) {
  std::string page = replaced(SEARCH_PAGE_HTML, "{{STATION}}", html_escaped(station.empty() ? "this station" : station));
  return replaced(page, "{{BUILT}}", html_escaped(built));
}

std::string utc_date(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

std::string build_date() {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    long long v = std::strtoll(epoch, &end, 10);
    if (*end == '\0' && v >= 0) return utc_date(v);
  }
  return utc_date(static_cast<int64_t>(std::time(nullptr)));
}

void write_search_page(RunState& run) {
  // The index first and the page last: a page never stands beside files it cannot read.
  write_call_index(run);
  write_whole_file(run.output, "index.html", search_page_html(run.station_call, build_date()));
  write_whole_file(run.output, "lookup.js", SEARCH_PAGE_JS);
}
