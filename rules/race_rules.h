#ifndef RALLOX_RULES_RACE_RULES_H
#define RALLOX_RULES_RACE_RULES_H

// The rules of a race that every party shares (the server, the players, the
// record, the optimizer, the list): its timing, its size, where a race server
// listens and where it announces itself. Header only, and with no
// dependency, so that the list server can use it too.

#include <cstdint>

// One race tick: the server steps every car once every race_tick_ms.
constexpr uint32_t race_tick_ms = 7;
// Players in one race at most: the server's slots.
constexpr int race_slots = 32;
// Places that a race's finish ranks.
constexpr int race_finish_ranks = 10;
// The pause between a race's start (its "track") and its first tick, and the
// pause after its finish before the next race starts.
constexpr uint32_t race_start_pause_ms = 5500;
constexpr uint32_t race_finish_pause_ms = 5000;
// The UDP port a race server listens on unless told otherwise.
constexpr uint16_t race_port = 3600;
// Where a public race server posts its announcement on the list's host.
constexpr const char race_announce_path[] = "/rallox/announce.php";

#endif
