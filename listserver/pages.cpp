#include <cstdarg>
#include <cstdio>

#include "listserver/listserver.h"

namespace {

// Ends inside the open body element, which servers_page closes. The class names and data-label
// attributes in these rules must match those written in the rows: narrow screens hide the header
// row and show data-label in its place.
const char page_head[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta http-equiv=\"refresh\" content=\"30\">\n"
    "<title>rallox servers</title>\n"
    "<style>\n"
    "body { font-family: sans-serif; margin: 0 auto; padding: 1em; max-width: 60em;\n"
    "  background: #f4f4f0; color: #222; }\n"
    "h1 { font-size: 1.5em; margin: 0 0 0.2em; }\n"
    "p.summary { color: #555; margin: 0 0 1em; }\n"
    "table { border-collapse: collapse; width: 100%; background: #fff; }\n"
    "th, td { text-align: left; padding: 0.45em 0.6em; border-bottom: 1px solid #ddd; }\n"
    "th { background: #2b4a6f; color: #fff; font-weight: normal; }\n"
    "th, td { white-space: nowrap; }\n"
    "td.name { font-weight: bold; white-space: normal; word-break: break-word; }\n"
    "td.num { text-align: right; }\n"
    "tr.full td.players { color: #a33; }\n"
    "@media (max-width: 40em) {\n"
    "  table, tbody, tr, td { display: block; width: auto; }\n"
    "  thead { display: none; }\n"
    "  tr { margin: 0 0 0.8em; border: 1px solid #ddd; }\n"
    "  td { border: none; padding: 0.15em 0.6em; white-space: normal; }\n"
    "  td.num { text-align: left; }\n"
    "  td.name { font-size: 1.1em; padding-top: 0.4em; }\n"
    "  td[data-label]::before { content: attr(data-label) \": \"; color: #777; }\n"
    "}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>rallox servers</h1>\n";

// Adds at most 511 bytes of formatted text and cuts the rest. It is used for numbers and fixed
// words; names and addresses are joined as strings instead, so they are not cut here.
void append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* out, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length of the uncut text, so 600 means that 511 bytes were stored. A
  // negative result is an error and adds nothing.
  if (n > 0) out->append(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
}

}  // namespace

bool results_url_usable(const std::string& url) {
  if (url.empty() || url.size() > 2048) return false;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0 &&
      (url[0] != '/' || url.rfind("//", 0) == 0))
    return false;
  for (char c : url) {
    if (c <= ' ' || c > '~' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\')
      return false;
  }
  return true;
}

std::string servers_page(const std::vector<entry>& entries, int64_t now_ms,
                         const std::string& results_url) {
  std::string out;
  out += page_head;
  int players = 0;
  for (const entry& e : entries) players += e.players;
  append(&out, "<p class=\"summary\">%zu %s, %d %s</p>\n", entries.size(),
         entries.size() == 1 ? "server" : "servers", players, players == 1 ? "player" : "players");
  if (entries.empty()) {
    out += "<p>No server is listed right now.</p>\n";
  } else {
    out +=
        "<table>\n<thead><tr><th>Server</th><th>Address</th><th>Players</th>"
        "<th>Announced</th><th>Listed for</th><th>Most players</th></tr></thead>\n<tbody>\n";
    for (const entry& e : entries) {
      out += e.players >= max_players ? "<tr class=\"full\">" : "<tr>";
      out += "<td class=\"name\">" + html_escape(shown_name(e.name)) + "</td>";
      out += "<td data-label=\"Address\">" + html_escape(e.address) + " " + std::to_string(e.port) +
             "</td>";
      append(&out, "<td class=\"num players\" data-label=\"Players\">%d / %d</td>", e.players,
             max_players);
      out += "<td data-label=\"Announced\">" + duration_text(now_ms - e.last_seen_ms) + " ago</td>";
      out += "<td data-label=\"Listed for\">" + duration_text(now_ms - e.first_seen_ms) + "</td>";
      append(&out, "<td class=\"num\" data-label=\"Most players\">%d</td></tr>\n", e.most_players);
    }
    out += "</tbody>\n</table>\n";
  }
  if (results_url_usable(results_url)) {
    out += "<p class=\"summary\"><a href=\"" + html_escape(results_url) +
           "\">Race results</a>: every race kept, one JSON line each.</p>\n";
  }
  out +=
      "<p class=\"summary\">Refreshed every 30 s. For programs: "
      "<a href=\"/servers.json\">servers.json</a>, "
      "<a href=\"/servers.txt\">servers.txt</a>.</p>\n"
      "</body>\n</html>\n";
  return out;
}

std::string servers_json(const std::vector<entry>& entries, int64_t now_ms) {
  std::string out = "{\"servers\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const entry& e = entries[i];
    // JSON allows no trailing comma, so the comma goes before each entry but the first.
    if (i) out += ',';
    // The version is the sender's text as well and is treated like the name. The object stays open
    // here; the append below adds the numbers and closes it.
    out += "\n{\"name\":\"" + json_escape(shown_name(e.name)) + "\",\"address\":\"" +
           json_escape(e.address) + "\",\"version\":\"" + json_escape(shown_name(e.version)) + "\"";
    append(&out,
           ",\"port\":%u,\"players\":%d,\"max_players\":%d,\"most_players\":%d,"
           "\"announced_s_ago\":%lld,\"listed_s\":%lld,"
           "\"first_seen\":%lld,\"last_seen\":%lld}",
           e.port, e.players, max_players, e.most_players,
           static_cast<long long>((now_ms - e.last_seen_ms) / 1000),
           static_cast<long long>((now_ms - e.first_seen_ms) / 1000),
           static_cast<long long>(e.first_seen_ms / 1000),
           static_cast<long long>(e.last_seen_ms / 1000));
  }
  out += "\n]}\n";
  return out;
}

std::string servers_text(const std::vector<entry>& entries) {
  std::string out;
  for (const entry& e : entries) {
    // The name comes last because it may hold spaces: a reader splits off three fields and takes
    // the rest of the line. shown_name replaces control characters, so a line feed in a name
    // cannot start a new line.
    out += e.address + " " + std::to_string(e.port) + " " + std::to_string(e.players) + " " +
           shown_name(e.name) + "\n";
  }
  return out;
}
