#ifndef RALLOX_CORE_COMMAND_LINE_H
#define RALLOX_CORE_COMMAND_LINE_H

// The command line that the project's own tools share (client, listserver,
// trackview, trackmaker, laptime): --help (or -h) prints the usage on standard
// output and --version the program's name and version, each with status 0;
// a wrong command line says what is wrong and prints the usage on standard
// error, with status 2.

#include <cstdio>

struct program_usage {
  const char* name;   // the program's own name, as --version prints it
  const char* usage;  // the usage text; each "%s" in it is the name as invoked
};

constexpr int usage_error_status = 2;

// Writes the usage text with the invoked name (argv[0], or the program's
// name when there is none) in place of each %s.
void print_usage(const program_usage& program, FILE* to, const char* invoked);

// "NAME (rallox) VERSION", as --version prints it.
void print_version(const char* name, FILE* to);

// When option is --help (or -h) or --version, answers it and returns 0;
// otherwise returns -1 and the program goes on.
int answer_option(const program_usage& program, const char* invoked, const char* option);

// answer_option for argument 1.
int answer_help_or_version(const program_usage& program, int argc, char** argv);

// A wrong command line: "NAME: WHAT" and the usage text on standard error
// (what may be null for the usage alone). Returns usage_error_status.
int usage_error(const program_usage& program, const char* invoked, const char* what);

// usage_error for an option the program does not know: "unknown option 'X'".
int unknown_option(const program_usage& program, const char* invoked, const char* option);

// True for an argument that reads as an option ("-x", "--x"), not a lone "-".
bool looks_like_option(const char* argument);

#endif
