#include "metrics/metrics.h"
#include "server/server.h"

// The server's figures as Prometheus reads them.

void clear_figures(server_figures* f) {
  for (std::atomic<uint64_t>* a :
       {&f->races_started, &f->races_finished, &f->ticks, &f->tick_rate_milli, &f->datagrams_in,
        &f->datagrams_out, &f->bytes_out, &f->receive_budget_ticks, &f->corrections, &f->timeouts,
        &f->replaced, &f->folded_lines, &f->heartbeats, &f->heartbeat_failures}) {
    a->store(0);
  }
  f->players.store(0);
  f->rate_since_ms = 0;
  f->rate_since_ticks = 0;
}

void count_tick(server_state* s) {
  server_figures& f = s->figures;
  count(f.ticks);
  f.players.store(count_active(s), std::memory_order_relaxed);
  if (s->now_ms - f.rate_since_ms < 1000) return;
  const uint64_t ticks = f.ticks.load(std::memory_order_relaxed);
  if (f.rate_since_ms != 0) {
    f.tick_rate_milli.store((ticks - f.rate_since_ticks) * 1000000 / (s->now_ms - f.rate_since_ms),
                            std::memory_order_relaxed);
  }
  f.rate_since_ms = s->now_ms;
  f.rate_since_ticks = ticks;
}

namespace {

void counter(std::string* out, const char* name, const char* help,
             const std::atomic<uint64_t>& value) {
  metric_family(out, name, "counter", help);
  metric_sample(out, name, "", value.load(std::memory_order_relaxed));
}

}  // namespace

std::string server_metrics_text(void* server) {
  const server_state* s = static_cast<const server_state*>(server);
  const server_figures& f = s->figures;
  std::string out;
  metric_family(&out, "rallox_server_players", "gauge", "Players connected now.");
  metric_sample(&out, "rallox_server_players", "",
                static_cast<uint64_t>(f.players.load(std::memory_order_relaxed)));
  metric_family(&out, "rallox_server_max_players", "gauge", "Player slots.");
  metric_sample(&out, "rallox_server_max_players", "", static_cast<uint64_t>(max_clients));
  counter(&out, "rallox_server_races_started_total", "Races started.", f.races_started);
  counter(&out, "rallox_server_races_finished_total", "Races finished and ranked.",
          f.races_finished);
  counter(&out, "rallox_server_ticks_total", "Ticks of races.", f.ticks);
  metric_family(&out, "rallox_server_ticks_per_second", "gauge",
                "Ticks in the last second of racing.");
  metric_sample(&out, "rallox_server_ticks_per_second", "",
                static_cast<double>(f.tick_rate_milli.load(std::memory_order_relaxed)) / 1000.0);
  metric_family(&out, "rallox_server_beat_ticks_per_second", "gauge",
                "Ticks a second at the beat: one tick and its pause.");
  metric_sample(&out, "rallox_server_beat_ticks_per_second", "", 1000.0 / tick_delay_ms);
  counter(&out, "rallox_server_datagrams_received_total", "Datagrams received.", f.datagrams_in);
  counter(&out, "rallox_server_datagrams_sent_total", "Datagrams sent.", f.datagrams_out);
  counter(&out, "rallox_server_sent_bytes_total", "Bytes of the datagrams sent.", f.bytes_out);
  counter(&out, "rallox_server_receive_budget_ticks_total",
          "Ticks that reached the receive budget and left datagrams for the next one.",
          f.receive_budget_ticks);
  counter(&out, "rallox_server_corrections_total", "Corrections (collision messages) sent.",
          f.corrections);
  counter(&out, "rallox_server_timeouts_total", "Players dropped for falling behind.", f.timeouts);
  counter(&out, "rallox_server_replaced_total",
          "Players that lost their slot to a new one while they waited.", f.replaced);
  counter(&out, "rallox_server_folded_log_lines_total", "Log lines folded into counts.",
          f.folded_lines);
  counter(&out, "rallox_server_heartbeats_total", "Heartbeats started.", f.heartbeats);
  counter(&out, "rallox_server_heartbeat_failures_total",
          "Heartbeats that failed or were given up.", f.heartbeat_failures);
  return out;
}
