#include "client/server_list.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/font.h"

namespace {

// The answer is a short text; more than this is not a list.
const size_t max_answer = 64 * 1024;
const long connect_timeout_s = 2;
// Covers the whole transfer, connecting included, so the two limits do not add up to six seconds.
const long total_timeout_s = 4;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One whitespace-separated word of line [*pos, end), copied into word.
bool take_word(const char* line, size_t end, size_t* pos, char* word, size_t size) {
  while (*pos < end && is_blank(line[*pos])) ++*pos;
  size_t n = 0;
  while (*pos < end && !is_blank(line[*pos])) {
    // A zero byte would end the word early as a text.
    if (n + 1 >= size || line[*pos] == '\0') return false;
    word[n++] = line[(*pos)++];
  }
  word[n] = '\0';
  return n > 0;
}

bool to_number(const char* word, long low, long high, long* out) {
  long v = 0;
  for (const char* p = word; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Checked at each digit, so v cannot overflow on a long row of digits: with high = 65535,
    // "70000" fails at its last digit.
    if (v > high) return false;
  }
  *out = v;
  return v >= low;
}

bool parse_line(const char* line, size_t length, listed_server* s) {
  size_t pos = 0;
  char port[8], players[8];
  long port_value, players_value;
  if (!take_word(line, length, &pos, s->address, sizeof s->address) ||
      !take_word(line, length, &pos, port, sizeof port) ||
      !take_word(line, length, &pos, players, sizeof players) ||
      !to_number(port, 1, 65535, &port_value) || !to_number(players, 0, 32, &players_value))
    return false;
  for (const char* p = s->address; *p; ++p)
    if (!(*p == '.' || *p == ':' || *p == '-' || (*p >= '0' && *p <= '9') ||
          (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
      return false;
  s->port = static_cast<uint16_t>(port_value);
  s->players = static_cast<int>(players_value);
  while (pos < length && is_blank(line[pos])) ++pos;
  size_t n = 0;
  for (; pos < length && n + 1 < sizeof s->name; ++pos) {
    s->name[n++] = shown_char(line[pos]);
  }
  s->name[n] = '\0';
  return true;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  std::string* answer = static_cast<std::string*>(user);
  const size_t n = size * count;
  // Returning less than n makes curl report an error, so an oversized answer ends as a failure and
  // not as a shortened list.
  if (answer->size() + n > max_answer) return 0;  // ends the transfer
  answer->append(data, n);
  return n;
}

// The host is pasted into the URL unescaped, so characters such as '/', '@' or '?', which would
// change the URL's meaning, are refused. Colon and brackets stay allowed, as a port or an IPv6
// literal needs them.
bool plain_host(const char* host) {
  if (*host == '\0' || std::strlen(host) > 255) return false;
  for (const char* p = host; *p; ++p)
    if (!(*p == '.' || *p == ':' || *p == '-' || *p == '[' || *p == ']' ||
          (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
      return false;
  return true;
}

}  // namespace

int parse_server_list(const char* text, size_t size, listed_server* out, int max) {
  int count = 0;
  size_t start = 0;
  while (start < size && count < max) {
    size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    size_t length = end - start;
    if (length > 0 && text[start + length - 1] == '\r') --length;
    // A rejected line does not advance count, so the next line overwrites its slot.
    if (parse_line(text + start, length, &out[count])) ++count;
    start = end + 1;
  }
  return count;
}

int fetch_server_list(const char* host, listed_server* out, int max, char* error,
                      size_t error_size) {
  // The host names a machine and nothing else of the address.
  if (!plain_host(host)) {
    std::snprintf(error, error_size, "not a host name: %.40s", host);
    return -1;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    std::snprintf(error, error_size, "curl_easy_init failed");
    return -1;
  }
  const std::string url = std::string("http://") + host + "/servers.txt";
  std::string answer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, total_timeout_s);
  // An HTTP status of 400 or more counts as a failure; otherwise the error page would be parsed as
  // a list.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) {
    std::snprintf(error, error_size, "%s", curl_easy_strerror(result));
    return -1;
  }
  return parse_server_list(answer.data(), answer.size(), out, max);
}
