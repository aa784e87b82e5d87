#include "listserver/limits.h"

#include <algorithm>

#include "listserver/listserver.h"

bool take(bucket* b, double cost, double burst, double per_ms, int64_t now_ms) {
  if (b->at_ms == 0) {
    b->tokens = burst;
  } else if (now_ms > b->at_ms) {
    b->tokens = std::min(burst, b->tokens + static_cast<double>(now_ms - b->at_ms) * per_ms);
  }
  b->at_ms = now_ms;
  if (b->tokens < cost) return false;
  b->tokens -= cost;
  return true;
}

bool refilled(const bucket& b, double burst, double per_ms, int64_t now_ms) {
  return b.tokens + static_cast<double>(now_ms - b.at_ms) * per_ms >= burst;
}

bool take_announcement(bucket* b, int64_t now_ms) {
  return take(b, 1, announce_burst, 1.0 / announce_interval_ms, now_ms);
}

bool announcements_refilled(const bucket& b, int64_t now_ms) {
  return refilled(b, announce_burst, 1.0 / announce_interval_ms, now_ms);
}

bool take_bytes(bucket* b, size_t bytes, int64_t now_ms) {
  return take(b, static_cast<double>(bytes), byte_budget_burst, byte_budget_per_s / 1000, now_ms);
}

bool bytes_refilled(const bucket& b, int64_t now_ms) {
  return refilled(b, byte_budget_burst, byte_budget_per_s / 1000, now_ms);
}

bool request_overdue(int64_t opened_ms, int64_t now_ms) {
  return now_ms - opened_ms >= request_deadline_ms;
}
