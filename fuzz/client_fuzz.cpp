// What the display client reads from outside: every datagram from the
// server that it looks at beside the player step ("positions" for the other
// cars, "finish" for the ranking), and the public list's servers.txt. Any
// bytes leave at most 31 other cars and 10 ranking lines, each line a
// zero-terminated text the font can show, and servers with their fields in
// range.
//
// Input: records (fuzz.h). A record's control byte: bit 0 clear hands it to
// the client as a datagram from the server, set reads it as servers.txt.
#include <cstring>

#include "client/client.h"
#include "client/server_list.h"
#include "fuzz/fuzz.h"

namespace {

client_state client;  // static: large

uint32_t no_time(void*) { return 0; }
void no_sleep(void*, uint32_t) {}

bool shown_text(const char* text, size_t size) {
  const void* end = std::memchr(text, '\0', size);
  if (end == nullptr) return false;
  for (const char* p = text; p != end; ++p)
    if (*p < 32 || *p > 126) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    client_state_init(&client);
    client.clock = client_clock{no_time, no_sleep, nullptr};
    ready = true;
  }
  client.other_count = 0;
  client.ranking_count = 0;
  // Racing, so that "positions" are followed (without a map: no sectors).
  client.player.stage = player_racing;
  client.record = race_record{};
  record_cursor cursor = make_record_cursor(data, size);
  datagram_record r;
  while (next_record(&cursor, &r)) {
    if ((r.control & 1) == 0) {
      client_note_datagram(&client, r.data, r.size);
      FUZZ_CHECK(client.other_count >= 0 && client.other_count <= max_other_cars);
      FUZZ_CHECK(client.ranking_count >= 0 && client.ranking_count <= max_ranking);
      for (int i = 0; i < client.ranking_count; ++i)
        FUZZ_CHECK(shown_text(client.ranking[i].name, sizeof client.ranking[i].name) &&
                   client.ranking[i].laps >= 0);
    } else {
      listed_server servers[max_listed_servers];
      const int n = parse_server_list(reinterpret_cast<const char*>(r.data), r.size, servers,
                                      max_listed_servers);
      FUZZ_CHECK(n >= 0 && n <= max_listed_servers);
      for (int i = 0; i < n; ++i) {
        FUZZ_CHECK(servers[i].port >= 1);
        FUZZ_CHECK(servers[i].players >= 0 && servers[i].players <= 32);
        FUZZ_CHECK(servers[i].address[0] != '\0');
        FUZZ_CHECK(shown_text(servers[i].name, sizeof servers[i].name));
      }
    }
  }
  return 0;
}
