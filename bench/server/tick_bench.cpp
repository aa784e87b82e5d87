// Processing time of one race tick, without its 7 ms sleep, for a full
// table of 32 players that each send one "keys" message per tick and receive
// "positions" every tick (network_speed 1). The summary after the run gives
// each as a share of the 7 ms tick and of the tick measured in the same run
// (the 7 ms sleep plus the work).
//
//   server_bench                      all three
//   BM_tick_in_memory                 the server's own work: handling, replay, building
//   BM_tick_in_memory_recorded        the same with the race recorded (RALLOX_RECORDS),
//                                     and the writing of the record beside the step
//   BM_tick_loopback                  the same with the SDL_net seam's socket calls on loopback
//   BM_tick_loopback_batched          the same with the batched seam (recvmmsg, sendmmsg)
//   BM_sleep_tick_baseline            SDL_Delay(7), what a tick adds on top

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/server/full_server.h"
#include "record/results.h"
#include "server/server.h"

namespace {

using bench_server = bench_full::full_server;

using clock_type = std::chrono::steady_clock;

// Seconds per iteration of each benchmark, for the summary after the run.
double in_memory_seconds = 0;
double recorded_seconds = 0;
double flush_seconds = 0;
double loopback_seconds = 0;
double batched_seconds = 0;
double sleep_seconds = 0;

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_tick_in_memory(benchmark::State& state) {
  bench_server b;
  b.use_memory_players();
  const clock_type::time_point start = clock_type::now();
  for (auto _ : state) {
    b.next = 0;
    b.s.now_ms += tick_delay_ms;  // the clock a step would give it: the players' pace holds
    benchmark::DoNotOptimize(race_tick(&b.s));
  }
  in_memory_seconds = seconds(clock_type::now() - start) / static_cast<double>(state.iterations());
  // A positions of 31 cars to each of the 32 players every tick.
  if (b.sent <
      32L * 31 * static_cast<long>(positions_entry_size) * static_cast<long>(state.iterations()))
    state.SkipWithError("positions missing");
}
BENCHMARK(BM_tick_in_memory)->UseRealTime();

// The same ticks recorded into a file of a folder under /tmp: the tick's
// own part (the events appended to the buffer) and, timed apart, the
// writing of whole blocks that the program does beside the step.
void BM_tick_in_memory_recorded(benchmark::State& state) {
  bench_server b;
  b.use_memory_players();
  char folder[] = "/tmp/rallox-bench-records-XXXXXX";
  if (!mkdtemp(folder) || !recording_open(&b.s, folder, default_records_cap)) {
    state.SkipWithError("no records folder");
    return;
  }
  recording_race_start(&b.s, server_racing);
  clock_type::duration in_ticks{}, in_flushes{};
  for (auto _ : state) {
    b.next = 0;
    const clock_type::time_point start = clock_type::now();
    b.s.now_ms += tick_delay_ms;  // the clock a step would give it: the players' pace holds
    benchmark::DoNotOptimize(race_tick(&b.s));
    const clock_type::time_point ticked = clock_type::now();
    recording_flush(&b.s);
    in_flushes += clock_type::now() - ticked;
    in_ticks += ticked - start;
  }
  recorded_seconds = seconds(in_ticks) / static_cast<double>(state.iterations());
  flush_seconds = seconds(in_flushes) / static_cast<double>(state.iterations());
  const bool recorded = b.s.recording && b.s.recording->writer.written > 0;
  recording_close(&b.s);
  trim_records(folder, 0);
  rmdir(folder);
  if (!recorded) state.SkipWithError("nothing recorded");
}
BENCHMARK(BM_tick_in_memory_recorded)->UseRealTime();

// The server on a socket of its own behind one seam (an ephemeral port, so
// the benchmark never meets a server on 3600), 32 plain UDP sockets as
// players.
void tick_over_loopback(benchmark::State& state, datagram_seam_kind kind, double* result) {
  if (SDLNet_Init() < 0) {
    state.SkipWithError("SDLNet_Init failed");
    return;
  }
  bench_server b;
  datagram_socket_init(&b.s.udpsock, kind, true);
  if (!open_datagram_socket(&b.s.udpsock, 0)) {
    state.SkipWithError("opening the socket failed");
    return;
  }
  const uint16_t server_port = datagram_socket_port(&b.s.udpsock);
  b.s.io = datagram_socket_io(&b.s.udpsock);

  int fds[max_clients];
  for (int i = 0; i < max_clients; ++i) {
    fds[i] = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &len);
    b.s.clients[i].address.host = a.sin_addr.s_addr;
    b.s.clients[i].address.port = a.sin_port;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(server_port);
  uint8_t buf[packet_capacity];
  long received = 0;
  clock_type::duration in_ticks{};

  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < max_clients; ++i) {
      sendto(fds[i], b.keys_for(i), b.keys_size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    state.ResumeTiming();
    const clock_type::time_point start = clock_type::now();
    b.s.now_ms += tick_delay_ms;  // the clock a step would give it: the players' pace holds
    benchmark::DoNotOptimize(race_tick(&b.s));
    in_ticks += clock_type::now() - start;
    state.PauseTiming();
    for (int i = 0; i < max_clients; ++i) {
      while (recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) > 0) ++received;
    }
    state.ResumeTiming();
  }
  *result = seconds(in_ticks) / static_cast<double>(state.iterations());
  if (received != 32 * static_cast<long>(state.iterations())) {
    state.SkipWithError("positions missing");
  }
  for (int fd : fds) close(fd);
  close_datagram_socket(&b.s.udpsock);
  SDLNet_Quit();
}

void BM_tick_loopback(benchmark::State& state) {
  tick_over_loopback(state, datagram_seam_sdl_net, &loopback_seconds);
}
BENCHMARK(BM_tick_loopback)->UseRealTime();

void BM_tick_loopback_batched(benchmark::State& state) {
  tick_over_loopback(state, datagram_seam_batched, &batched_seconds);
}
BENCHMARK(BM_tick_loopback_batched)->UseRealTime();

void BM_sleep_tick_baseline(benchmark::State& state) {
  const clock_type::time_point start = clock_type::now();
  for (auto _ : state) SDL_Delay(tick_delay_ms);
  sleep_seconds = seconds(clock_type::now() - start) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_sleep_tick_baseline)->UseRealTime()->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto report = [](const char* label, double t) {
    if (t <= 0) return;
    std::printf("%-34s %9.1f us  %6.3f %% of the 7 ms tick", label, t * 1e6, t / 0.007 * 100);
    if (sleep_seconds > 0) {
      std::printf("  (%6.3f %% of the measured tick, sleep %.3f ms)", t / (t + sleep_seconds) * 100,
                  sleep_seconds * 1e3);
    }
    std::printf("\n");
  };
  std::printf("\nOne tick, 32 players, keys in and positions out every tick:\n");
  report("server work (in memory)", in_memory_seconds);
  report("the same, recorded", recorded_seconds);
  report("writing the record beside the step", flush_seconds);
  if (in_memory_seconds > 0 && recorded_seconds > 0) {
    std::printf("recording costs the tick %+.1f %%\n",
                (recorded_seconds / in_memory_seconds - 1) * 100);
  }
  report("with SDL_net sockets on loopback", loopback_seconds);
  report("with the batched seam on loopback", batched_seconds);
  if (in_memory_seconds > 0 && loopback_seconds > 0 && batched_seconds > 0) {
    std::printf("SDL_net / in memory %.2f, batched / in memory %.2f, SDL_net / batched %.2f\n",
                loopback_seconds / in_memory_seconds, batched_seconds / in_memory_seconds,
                loopback_seconds / batched_seconds);
  }
  return 0;
}
