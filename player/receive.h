#ifndef RALLOX_PLAYER_RECEIVE_H
#define RALLOX_PLAYER_RECEIVE_H

// The player's receive: only a datagram from the server's address reaches
// packet; a stranger's is read into the scratch buffer and dropped.

#include "player/player.h"

enum receive_result {
  receive_failed = -1,
  receive_nothing = 0,
  receive_server = 1,    // packet holds it
  receive_stranger = 2,  // discarded
};
receive_result receive_from_server(player_state* p);

// Room in packet for a message built in place.
size_t packet_room(const player_state* p);

// Sends "connect" again (when the server is known) and restarts the wait
// for its answer.
void send_connect(player_state* p);

#endif
