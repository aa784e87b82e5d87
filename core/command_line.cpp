#include "core/command_line.h"

#include <cstring>
#include <string>

void print_usage(const program_usage& program, FILE* to, const char* invoked) {
  const std::string name = invoked != nullptr && *invoked != '\0' ? invoked : program.name;
  std::string text = program.usage;
  for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + name.size()))
    text.replace(at, 2, name);
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

void print_version(const char* name, FILE* to) {
  std::fprintf(to, "%s (rallox) %s\n", name, RALLOX_VERSION);
  std::fflush(to);
}

int answer_option(const program_usage& program, const char* invoked, const char* option) {
  if (option == nullptr) return -1;
  if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
    print_usage(program, stdout, invoked);
    return 0;
  }
  if (std::strcmp(option, "--version") == 0) {
    print_version(program.name, stdout);
    return 0;
  }
  return -1;
}

int answer_help_or_version(const program_usage& program, int argc, char** argv) {
  if (argc < 2) return -1;
  return answer_option(program, argv[0], argv[1]);
}

int usage_error(const program_usage& program, const char* invoked, const char* what) {
  if (what != nullptr) std::fprintf(stderr, "%s: %s\n", program.name, what);
  print_usage(program, stderr, invoked);
  return usage_error_status;
}

int unknown_option(const program_usage& program, const char* invoked, const char* option) {
  const std::string what = std::string("unknown option '") + option + "'";
  return usage_error(program, invoked, what.c_str());
}

bool looks_like_option(const char* argument) {
  return argument != nullptr && argument[0] == '-' && argument[1] != '\0';
}
