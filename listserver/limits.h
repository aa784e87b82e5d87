#ifndef RALLOX_LISTSERVER_LIMITS_H
#define RALLOX_LISTSERVER_LIMITS_H

// The list's limits per address, as pure functions of the time handed in:
// the announcements an address may make, the bytes its answers may take,
// and the time a connection has to send a whole request. The service keeps
// one bucket per address and reads its clock once per decision.

#include <cstddef>
#include <cstdint>

// A token bucket: `tokens` of at most a burst, refilled with time.
struct bucket {
  double tokens = 0;
  int64_t at_ms = 0;
  bool refusal_logged = false;
};

// Refills the bucket (a new one starts full) and takes `cost` when it holds
// that much.
bool take(bucket* b, double cost, double burst, double per_ms, int64_t now_ms);
// Whether the bucket would be full again by now_ms (it can be forgotten).
bool refilled(const bucket& b, double burst, double per_ms, int64_t now_ms);

// One announcement: announce_burst at once, then one per announce_interval_ms.
bool take_announcement(bucket* b, int64_t now_ms);
bool announcements_refilled(const bucket& b, int64_t now_ms);

// The bytes of an answer: byte_budget_burst at once, byte_budget_per_s after.
bool take_bytes(bucket* b, size_t bytes, int64_t now_ms);
bool bytes_refilled(const bucket& b, int64_t now_ms);

// Whether a connection opened at opened_ms has had its request_deadline_ms.
bool request_overdue(int64_t opened_ms, int64_t now_ms);

#endif
