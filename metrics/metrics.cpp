#include "metrics/metrics.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/number.h"

struct metrics_endpoint {
  MHD_Daemon* daemon = nullptr;
  metrics_render render = nullptr;
  void* context = nullptr;
};

struct latency_histogram {
  std::atomic<uint64_t> counts[histogram_buckets];
  std::atomic<uint64_t> total{0};
  std::atomic<uint64_t> sum_us{0};
};

const double histogram_bounds[histogram_buckets] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                    0.005,  0.01,    0.05,   0.25,  INFINITY};

namespace {

MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method,
                      const char*, const char*, size_t*, void**) {
  const metrics_endpoint* e = static_cast<const metrics_endpoint*>(cls);
  const bool get = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
  unsigned status = MHD_HTTP_OK;
  std::string body;
  const char* type = "text/plain; version=0.0.4; charset=utf-8";
  if (std::strcmp(url, "/metrics") != 0) {
    status = MHD_HTTP_NOT_FOUND;
    body = "not found: the figures are at /metrics\n";
    type = "text/plain; charset=utf-8";
  } else if (!get) {
    status = MHD_HTTP_METHOD_NOT_ALLOWED;
    body = "only GET\n";
    type = "text/plain; charset=utf-8";
  } else {
    body = e->render(e->context);
  }
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", type);
  MHD_add_response_header(r, "Cache-Control", "no-store");
  const MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

// "HOST:PORT" or "[HOST]:PORT" into a socket address.
bool parse_address(const char* text, sockaddr_storage* out, std::string* error) {
  const std::string s = text ? text : "";
  std::string host, port;
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find("]:");
    if (close == std::string::npos) {
      *error = "not HOST:PORT";
      return false;
    }
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos || s.find(':') != colon) {
      *error = "not HOST:PORT";
      return false;
    }
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  int64_t number = 0;
  if (!whole_decimal(port.data(), port.size(), 1, 65535, &number)) {
    *error = "no port from 1 to 65535";
    return false;
  }
  std::memset(out, 0, sizeof *out);
  sockaddr_in* a4 = reinterpret_cast<sockaddr_in*>(out);
  sockaddr_in6* a6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(number));
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(number));
    return true;
  }
  *error = "the host is no numeric IPv4 or [IPv6] address";
  return false;
}

}  // namespace

bool metrics_address_valid(const char* address, std::string* error) {
  sockaddr_storage where;
  return parse_address(address, &where, error);
}

metrics_endpoint* start_metrics(const char* address, metrics_render render, void* context,
                                std::string* error) {
  sockaddr_storage where;
  if (!parse_address(address, &where, error)) return nullptr;
  metrics_endpoint* e = new metrics_endpoint;
  e->render = render;
  e->context = context;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  if (where.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
  e->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, on_request, e, MHD_OPTION_SOCK_ADDR, &where,
      MHD_OPTION_CONNECTION_LIMIT, 16u, MHD_OPTION_CONNECTION_TIMEOUT, 10u,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(16 * 1024), MHD_OPTION_END);
  if (!e->daemon) {
    *error = "cannot listen there";
    delete e;
    return nullptr;
  }
  return e;
}

void stop_metrics(metrics_endpoint* endpoint) {
  if (!endpoint) return;
  MHD_stop_daemon(endpoint->daemon);
  delete endpoint;
}

void metric_family(std::string* out, const char* name, const char* type, const char* help) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

namespace {

void sample_head(std::string* out, const char* name, const char* labels) {
  *out += name;
  if (labels && *labels) {
    *out += '{';
    *out += labels;
    *out += '}';
  }
  *out += ' ';
}

}  // namespace

void metric_sample(std::string* out, const char* name, const char* labels, double value) {
  sample_head(out, name, labels);
  char text[64];
  if (std::isinf(value)) {
    std::snprintf(text, sizeof text, "%s", value > 0 ? "+Inf" : "-Inf");
  } else {
    std::snprintf(text, sizeof text, "%.17g", value);
  }
  *out += text;
  *out += '\n';
}

void metric_sample(std::string* out, const char* name, const char* labels, uint64_t value) {
  sample_head(out, name, labels);
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  *out += text;
  *out += '\n';
}

latency_histogram* make_histogram() {
  latency_histogram* h = new latency_histogram;
  for (auto& c : h->counts) c.store(0);
  return h;
}

void free_histogram(latency_histogram* h) { delete h; }

void observe(latency_histogram* h, double seconds) {
  for (int i = 0; i < histogram_buckets; ++i) {
    if (seconds <= histogram_bounds[i]) {
      h->counts[i].fetch_add(1, std::memory_order_relaxed);
      break;
    }
  }
  h->total.fetch_add(1, std::memory_order_relaxed);
  h->sum_us.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

void metric_histogram(std::string* out, const char* name, const char* labels,
                      const latency_histogram* h) {
  uint64_t cumulative = 0;
  const std::string base = name;
  for (int i = 0; i < histogram_buckets; ++i) {
    cumulative += h->counts[i].load(std::memory_order_relaxed);
    char le[64];
    if (std::isinf(histogram_bounds[i])) {
      std::snprintf(le, sizeof le, "le=\"+Inf\"");
    } else {
      std::snprintf(le, sizeof le, "le=\"%g\"", histogram_bounds[i]);
    }
    const std::string all = labels && *labels ? std::string(labels) + "," + le : le;
    metric_sample(out, (base + "_bucket").c_str(), all.c_str(), cumulative);
  }
  metric_sample(out, (base + "_sum").c_str(), labels,
                static_cast<double>(h->sum_us.load(std::memory_order_relaxed)) / 1e6);
  metric_sample(out, (base + "_count").c_str(), labels, h->total.load(std::memory_order_relaxed));
}
