#ifndef RALLOX_METRICS_METRICS_H
#define RALLOX_METRICS_METRICS_H

// Figures of a running program in the Prometheus text format, served at
// /metrics on a local HTTP address by a thread of their own, so that a
// scrape never runs inside the program's own loop. The program keeps its
// figures in atomics and renders them when asked.

#include <cstdint>
#include <string>

struct metrics_endpoint;

// Whatever renders the figures, called on the endpoint's thread.
using metrics_render = std::string (*)(void* context);

// Starts serving at address, "HOST:PORT" with a numeric IPv4 host or
// "[IPv6]:PORT". Null, with what is wrong in *error, when the address is no
// such address or cannot be bound.
// Whether address is such an address (what is wrong in *error when not), so
// that a program can refuse a bad setting before it starts.
bool metrics_address_valid(const char* address, std::string* error);
metrics_endpoint* start_metrics(const char* address, metrics_render render, void* context,
                                std::string* error);
void stop_metrics(metrics_endpoint* endpoint);

// One figure: its HELP and TYPE lines, then one sample each call.
void metric_family(std::string* out, const char* name, const char* type, const char* help);
// A sample; labels are `key="value"` pairs joined by commas, or empty.
void metric_sample(std::string* out, const char* name, const char* labels, double value);
void metric_sample(std::string* out, const char* name, const char* labels, uint64_t value);

// A latency histogram with fixed buckets (seconds), safe to add to from any
// thread.
constexpr int histogram_buckets = 10;
extern const double histogram_bounds[histogram_buckets];  // the last is +Inf
struct latency_histogram;
latency_histogram* make_histogram();
void free_histogram(latency_histogram* h);
void observe(latency_histogram* h, double seconds);
void metric_histogram(std::string* out, const char* name, const char* labels,
                      const latency_histogram* h);

#endif
