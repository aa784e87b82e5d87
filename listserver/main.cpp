/*
 * Hands the command line to listserver_main and returns its exit status.
 */
#include "listserver/listserver.h"

int main(int argc, char** argv) { return listserver_main(argc, argv); }
