#include <SDL.h>

#include "optimizer/optimizer.h"

// SDL may rename main for its entry glue; keep the C signature it expects.
int main(int argc, char** argv) { return optimizer_main(argc, argv); }
