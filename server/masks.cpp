#include "server/server.h"

// The 256 rotated car masks for the collision pass. Not built yet: the
// table stays empty (all null), and the collision pass must not run on a
// missing mask.
void rallox_generate_cars(server_state* s) { (void)s; }
