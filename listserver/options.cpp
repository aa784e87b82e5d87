// The list's command line: its options, their values and the usage text.
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "core/number.h"
#include "listserver/listserver.h"

namespace {

const char usage_text[] =
    "Usage: listserver [--port N] [--expire SECONDS] [--db FILE] [--proxy ADDRESS] [--threads N]\n"
    "                  [--results URL]\n"
    "       listserver --help | --version\n"
    "  --port N : TCP port of the web page and of the announcements (default 80)\n"
    "  --expire SECONDS : a server not announced for this long leaves the list (default 900)\n"
    "  --db FILE : the SQLite database that keeps the list (default listserver.db in\n"
    "    $STATE_DIRECTORY under systemd, else in $XDG_STATE_HOME/rallox or ~/.local/state/rallox)\n"
    "  --proxy ADDRESS : a reverse proxy in front of the list: its connections are exempt from\n"
    "    the per-address limits, and its announcements name their sender in X-Forwarded-For\n"
    "  --threads N : threads that answer requests (default 4)\n"
    "  --results URL : the page links to race results published there (a race server's\n"
    "    results.jsonl), an http:// or https:// address or a path on this host\n";

// A whole decimal number in [low, high]; false otherwise.
bool number_in(const char* text, long long low, long long high, long long* value) {
  int64_t v = 0;
  if (!whole_decimal(text, low, high, &v)) return false;
  *value = v;
  return true;
}

}  // namespace

int parse_list_options(int argc, char** argv, list_settings* settings, FILE* out, FILE* errors) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    const char* value = nullptr;
    const size_t equals = option.find('=');
    if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = argv[i] + equals + 1;
      option.resize(equals);
    }
    if (option == "--help" || option == "-h") {
      std::fputs(usage_text, out);
      return -1;
    }
    if (option == "--version") {
      print_version("listserver", out);
      return -1;
    }
    if (option != "--port" && option != "--expire" && option != "--db" && option != "--proxy" &&
        option != "--threads" && option != "--results") {
      std::fprintf(errors, "listserver: unknown option '%s'\n%s", argv[i], usage_text);
      return 1;
    }
    if (!value) {
      if (i + 1 >= argc) {
        std::fprintf(errors, "listserver: %s needs a value\n%s", option.c_str(), usage_text);
        return 1;
      }
      value = argv[++i];
    }
    long long number = 0;
    if (option == "--port") {
      if (!number_in(value, 1, 65535, &number)) {
        std::fprintf(errors, "listserver: --port '%s' is not a port from 1 to 65535\n", value);
        return 1;
      }
      settings->port = static_cast<uint16_t>(number);
    } else if (option == "--expire") {
      if (!number_in(value, 1, 100000000, &number)) {
        std::fprintf(errors, "listserver: --expire '%s' is not a number of seconds from 1\n",
                     value);
        return 1;
      }
      settings->expire_s = number;
    } else if (option == "--threads") {
      if (!number_in(value, 1, 256, &number)) {
        std::fprintf(errors, "listserver: --threads '%s' is not a number from 1 to 256\n", value);
        return 1;
      }
      settings->threads = static_cast<unsigned>(number);
    } else if (option == "--results") {
      if (!results_url_usable(value)) {
        std::fprintf(errors,
                     "listserver: --results '%s' is not an http:// or https:// address or a path "
                     "starting with /\n",
                     value);
        return 1;
      }
      settings->results_url = value;
    } else if (option == "--proxy") {
      if (normal_address(value).empty()) {
        std::fprintf(errors, "listserver: --proxy '%s' is not an IPv4 or IPv6 address\n", value);
        return 1;
      }
      settings->proxy = value;
    } else {
      if (!*value) {
        std::fprintf(errors, "listserver: --db needs a file name\n");
        return 1;
      }
      settings->db_path = value;
    }
  }
  return 0;
}
