#include "server/server.h"

// The public server announcement: not built yet, so a public server races
// without announcing itself.
void announce(server_state* s, const char* name, int clients) {
  (void)s;
  (void)name;
  (void)clients;
}
