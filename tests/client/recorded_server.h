#ifndef RALLOX_TESTS_CLIENT_RECORDED_SERVER_H
#define RALLOX_TESTS_CLIENT_RECORDED_SERVER_H

// A server on the simulated network that races one track of the game's
// list, alone, and records its races into a folder, written out beside each
// step as the program does; and the players that join it. The tests of
// watching and of practice race on it.

#include <SDL.h>
#include <SDL_net.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "player/player.h"
#include "server/server.h"
#include "tests/support/simnet.h"
#include "tests/support/support.h"

class recorded_server {
 public:
  recorded_server(test_support::sim_network* net, const char* server_name, int laps,
                  int network_speed)
      : net_(net), state_(std::make_unique<server_state>()) {
    server_state* s = state_.get();
    init_server_state(s);
    s->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
    net->add_server(s, test_support::ip_address(3600));
    net->after_server_step = [s] { recording_flush(s); };
    s->log = tmpfile();
    s->errors = tmpfile();
    s->server_name = server_name;
    s->nb_laps = laps;
    s->network_speed = network_speed;
    s->tracklist = &only_;
  }
  ~recorded_server() {
    server_state* s = state_.get();
    for (SDL_Surface* mask : s->cars)
      if (mask) SDL_FreeSurface(mask);
    if (s->fun) SDL_FreeSurface(s->fun);
    SDLNet_FreePacket(s->packet);
  }

  // The track `name` of the game's list (the working directory's) as a ring
  // of its own, and the records' folder: false when either fails.
  bool open(const char* name, const std::string& folder) {
    track* ring = nullptr;
    if (rallox_get_tracks(&ring) != 1) return false;
    const track* found = ring;
    while (std::strcmp(found->name, name) != 0) {
      found = found->next;
      if (found == ring) return false;
    }
    only_ = *found;
    test_support::link_track_ring({&only_});
    return recording_open(state_.get(), folder.c_str(), default_records_cap);
  }

  // A player, set up already, joins from its own port.
  void join(player_state* p, uint16_t port, const char* pseudo, uint16_t color) {
    net_->add_player(p, test_support::ip_address(port));
    p->out = p->err = tmpfile();
    p->packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
    p->packet->address = test_support::ip_address(3600);
    p->server_known = true;
    p->tracklist = &only_;
    player_connect(p, pseudo, color);
  }

  // Runs the network until the server has finished `races` races, then
  // closes the records.
  void race(int races) {
    server_state* s = state_.get();
    int finishes = 0;
    server_stage last = s->stage;
    net_->run_until([&] {
      if (s->stage == server_finish_pause && last != server_finish_pause) ++finishes;
      last = s->stage;
      return finishes == races;
    });
    recording_close(s);
  }

  server_state* state() { return state_.get(); }

 private:
  test_support::sim_network* net_;
  std::unique_ptr<server_state> state_;
  track only_{};
};

// What join() gave a player.
inline void release_joined(player_state* p) {
  player_close(p);
  SDLNet_FreePacket(p->packet);
}

#endif
