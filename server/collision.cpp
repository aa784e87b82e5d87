#include "server/server.h"

// Car-to-car collision: not built yet, so a server started with collisions
// on races without them.
void collision_pass(server_state* s) { (void)s; }
