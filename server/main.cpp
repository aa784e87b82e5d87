#include "server/server.h"

int main(int argc, char** argv) {
  // Static: the state holds the whole client table.
  static server_state server;
  init_server_state(&server);
  return server_main(&server, argc, argv);
}
