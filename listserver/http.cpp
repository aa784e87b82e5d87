#include <arpa/inet.h>
#include <strings.h>
#include <time.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "listserver/listserver.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The elements of a comma-separated header, blanks around them removed.
template <typename Visit>
void each_element(const char* header, Visit visit) {
  const char* p = header;
  while (*p) {
    while (blank(*p) || *p == ',') ++p;
    const char* start = p;
    while (*p && *p != ',') ++p;
    const char* end = p;
    while (end > start && blank(end[-1])) --end;
    if (end > start) visit(start, static_cast<size_t>(end - start));
  }
}

// The q value of one Accept-Encoding element ("gzip;q=0.5"): 1 without one.
double quality(const char* element, size_t size) {
  const std::string text(element, size);
  const size_t semicolon = text.find(';');
  if (semicolon == std::string::npos) return 1;
  size_t q = text.find("q=", semicolon);
  if (q == std::string::npos) q = text.find("Q=", semicolon);
  if (q == std::string::npos) return 1;
  return std::strtod(text.c_str() + q + 2, nullptr);
}

}  // namespace

bool accepts_gzip(const char* accept_encoding) {
  if (!accept_encoding) return false;
  double gzip = -1, any = -1;
  each_element(accept_encoding, [&](const char* e, size_t size) {
    size_t name = 0;
    while (name < size && e[name] != ';' && !blank(e[name])) ++name;
    const double q = quality(e, size);
    if ((name == 4 && strncasecmp(e, "gzip", 4) == 0) ||
        (name == 6 && strncasecmp(e, "x-gzip", 6) == 0)) {
      gzip = q;
    } else if (name == 1 && e[0] == '*') {
      any = q;
    }
  });
  return gzip >= 0 ? gzip > 0 : any > 0;
}

bool etag_matches(const char* if_none_match, const std::string& etag) {
  if (!if_none_match) return false;
  bool match = false;
  each_element(if_none_match, [&](const char* e, size_t size) {
    if (size == 1 && e[0] == '*') match = true;
    if (size > 2 && e[0] == 'W' && e[1] == '/') {
      e += 2;
      size -= 2;
    }
    if (size == etag.size() && std::memcmp(e, etag.data(), size) == 0) match = true;
  });
  return match;
}

std::string http_date(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm parts;
  gmtime_r(&t, &parts);
  char text[64];
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

int64_t parse_http_date(const char* text) {
  if (!text) return -1;
  tm parts{};
  const char* end = strptime(text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end) return -1;
  return static_cast<int64_t>(timegm(&parts));
}

std::string gzip_bytes(const std::string& body) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, body.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  const size_t size = z.total_out;
  deflateEnd(&z);
  if (r != Z_STREAM_END) return {};
  out.resize(size);
  return out;
}

std::string entity_tag(const std::string& body, const char* suffix) {
  // FNV-1a, 64 bits: the tag changes whenever the bytes do.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : body) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[48];
  std::snprintf(text, sizeof text, "\"%016llx%s\"", static_cast<unsigned long long>(h), suffix);
  return text;
}

std::string normal_address(const std::string& text) {
  char out[INET6_ADDRSTRLEN];
  in_addr a4;
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    return inet_ntop(AF_INET, &a4, out, sizeof out) ? out : "";
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    // An IPv4 client of a dual-stack proxy shows as ::ffff:a.b.c.d.
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      std::memcpy(&a4, a6.s6_addr + 12, 4);
      return inet_ntop(AF_INET, &a4, out, sizeof out) ? out : "";
    }
    return inet_ntop(AF_INET6, &a6, out, sizeof out) ? out : "";
  }
  return "";
}

std::string forwarded_address(const char* x_forwarded_for) {
  if (!x_forwarded_for) return "";
  std::string last;
  bool any = false;
  each_element(x_forwarded_for, [&](const char* e, size_t size) {
    last.assign(e, size);
    any = true;
  });
  // An empty last element ("a, ") is no address either.
  const char* end = x_forwarded_for + std::strlen(x_forwarded_for);
  while (end > x_forwarded_for && blank(end[-1])) --end;
  if (!any || (end > x_forwarded_for && end[-1] == ',')) return "";
  return normal_address(last);
}
