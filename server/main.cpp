#include <cstdlib>
#include <random>

#include "server/server.h"

int main(int argc, char** argv) {
  // Static: the state holds the whole client table.
  static server_state server;
  init_server_state(&server);
  // The draws place the clocks of new players: seeded from the system's
  // entropy, not the clock, which anyone can guess.
  std::srand(std::random_device{}());
  return server_main(&server, argc, argv);
}
