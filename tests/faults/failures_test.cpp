// What each program says when it cannot do its work, one table of cases:
// where it is run (the game's data, an empty folder, a port another program
// holds), its arguments, its exit status, and the lines on standard error
// that name what failed (the folder, the host, the port, the option). Then
// --help and --version of our own tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using test_support::child_process;
using test_support::fixture_dir;

const std::string bin = RALLOX_BIN_DIR;

enum class place {
  data,            // a folder with one track, "first"
  empty_folder,    // no track list, no sprites
  udp_3600_taken,  // the data, with UDP port 3600 bound by the test
  tcp_port_taken,  // the data, with a TCP port listened on by the test
};

struct failure_case {
  const char* name;
  const char* program;
  place where;
  // "{folder}" stands for the working folder's whole path and "{port}" for
  // the taken TCP port, in the arguments and in the expected lines.
  std::vector<std::string> args;
  int status;
  std::vector<std::string> err;  // each found in standard error, in this order
  const char* out;               // standard output exactly; nullptr: anything
  bool dummy_display = false;    // SDL's dummy video and audio drivers (the client)
};

const char* const server_settings =
    "server_name : n\nnb_laps : 1\nnetwork_speed : 1\npublic : 0\ncol : 0\n";
const std::vector<std::string> server_args = {"n", "1", "1", "private", "nocol"};
const std::string no_list = "can't open track list\n";
const std::string no_list_path =
    "track list {folder}/tracks/list.txt: No such file or directory (run from the game's data "
    "folder)\n";

// clang-format off
const failure_case cases[] = {
  // The bot: each failure its own status, after its line, then "quit".
  {"bot_missing_folder",       "bot",        place::empty_folder,   {"127.0.0.1", "3600", "0"},
   3, {no_list, no_list_path}, "quit\n"},
  {"bot_bad_host",             "bot",        place::data,           {"no-such-host.invalid", "3600", "0"},
   7, {"could not resolve host : no-such-host.invalid\n"}, "quit\n"},
  {"bot_port_without_digits",  "bot",        place::data,           {"127.0.0.1", "abc", "0"},
   8, {"bad port : 0 (the server's UDP port is 1 to 65535)\n"}, "quit\n"},
  {"bot_port_65536",           "bot",        place::data,           {"127.0.0.1", "65536", "0"},
   8, {"bad port : 0"}, "quit\n"},
  // The server and the optimizer: their own statuses, the folder or the port named.
  {"server_missing_folder",    "server",     place::empty_folder,   server_args,
   1, {no_list, no_list_path}, server_settings},
  {"server_taken_port",        "server",     place::udp_3600_taken, server_args,
   2, {"SDLNet_UDP_Open: ",
       "UDP port 3600 could not be opened: another program (another server?) may hold it\n"},
   server_settings},
  {"optimizer_missing_folder", "optimizer",  place::empty_folder,   {"first"},
   1, {no_list, no_list_path, "Unable to load tracks!\n"}, ""},
  // The client: its list, from where it was started, before any window.
  {"client_missing_folder",    "client",     place::empty_folder,   {"127.0.0.1", "3600", "x"},
   1, {no_list, no_list_path}, "", true},
  // The list.
  {"listserver_taken_port",    "listserver", place::tcp_port_taken, {"--port", "{port}", "--db", "{folder}/list.db"},
   1, {"listserver: cannot listen on port {port}: "}, ""},
  // The checker and the replay: the folder, the record named.
  {"trackcheck_missing_folder", "trackcheck", place::empty_folder,  {},
   1, {no_list, no_list_path}, nullptr},
  {"replay_missing_record",    "replay",     place::data,           {"{folder}/race.rec"},
   2, {"{folder}/race.rec: No such file or directory\n"}, ""},
  // A wrong command line of our own tools: what is wrong, the usage, status 2.
  {"client_bad_option",        "client",     place::data,           {"--bogus"},
   2, {"client: unknown option '--bogus'\n", "Usage : "}, ""},
  {"client_too_many",          "client",     place::data,           {"host", "3600", "name", "more"},
   2, {"client: too many arguments\n", "Usage : "}, ""},
  {"listserver_bad_option",    "listserver", place::data,           {"--bogus"},
   2, {"listserver: unknown option '--bogus'\n", "Usage: listserver "}, ""},
  {"trackview_bad_option",     "trackview",  place::data,           {"-x", ".", "first", "out.png"},
   2, {"trackview: unknown option '-x'\n", "Usage : "}, ""},
  {"trackview_missing_value",  "trackview",  place::data,           {"-l"},
   2, {"trackview: -l needs a value\n", "Usage : "}, ""},
  {"trackmaker_bad_option",    "trackmaker", place::empty_folder,   {"--bogus"},
   2, {"trackmaker: unknown option '--bogus'\n", "Usage : "}, ""},
  {"trackmaker_no_folder",     "trackmaker", place::empty_folder,   {},
   2, {"trackmaker: no folder given\n", "Usage : "}, ""},
  {"laptime_bad_option",       "laptime",    place::data,           {"--bogus"},
   2, {"laptime: unknown option '--bogus'\n", "Usage : "}, ""},
  {"trackcheck_bad_option",    "trackcheck", place::data,           {"--bogus"},
   2, {"trackcheck: unknown option '--bogus'\n", "Usage : "}, ""},
  {"trackcheck_too_many",      "trackcheck", place::data,           {"a", "b", "c"},
   2, {"trackcheck: too many arguments\n", "Usage : "}, ""},
  {"replay_bad_option",        "replay",     place::data,           {"-x"},
   2, {"replay: unknown option '-x'\n", "Usage: "}, ""},
  // The race programs keep their own argument rules: --help is one argument.
  {"server_help",              "server",     place::data,           {"--help"},
   1, {"Usage: "}, ""},
  {"bot_help",                 "bot",        place::data,           {"--help"},
   1, {"Usage : "}, ""},
  {"optimizer_help",           "optimizer",  place::data,           {"--help"},
   1, {"Unable to load track --help\n"}, ""},
};
// clang-format on

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Failures : public ::testing::TestWithParam<failure_case> {};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

TEST_P(Failures, StatusAndTheLinesThatNameWhatFailed) {
  const failure_case& c = GetParam();
  std::unique_ptr<fixture_dir> dir;
  if (c.where == place::empty_folder) {
    dir.reset(new fixture_dir());
  } else {
    dir.reset(new fixture_dir({test_support::fixture_track{"first"}}));
  }
  std::unique_ptr<test_support::udp_endpoint> udp;
  std::unique_ptr<test_support::tcp_listener> tcp;
  std::string port;
  if (c.where == place::udp_3600_taken) {
    udp.reset(new test_support::udp_endpoint(3600));
    ASSERT_TRUE(udp->ok()) << "UDP port 3600 is taken already";
  } else if (c.where == place::tcp_port_taken) {
    tcp.reset(new test_support::tcp_listener(0));
    ASSERT_TRUE(tcp->ok());
    port = std::to_string(tcp->port());
  }
  char* real = realpath(dir->path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string folder = real;
  std::free(real);
  auto fill = [&](const std::string& text) {
    return replace_all(replace_all(text, "{folder}", folder), "{port}", port);
  };

  const std::string program = bin + "/" + c.program;
  std::vector<std::string> argv = {program};
  for (const std::string& a : c.args) argv.push_back(fill(a));
  child_process p;
  test_support::start_options options;
  if (c.dummy_display) options.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  ASSERT_TRUE(p.start(program, argv, dir->path(), options));
  EXPECT_EQ(p.wait_exit(10000), c.status) << p.out() << p.err();
  size_t from = 0;
  for (const std::string& line : c.err) {
    const size_t at = p.err().find(fill(line), from);
    EXPECT_NE(at, std::string::npos) << "no " << fill(line) << "in\n" << p.err();
    if (at != std::string::npos) from = at + line.size();
  }
  EXPECT_FALSE(p.err().empty());
  EXPECT_EQ(p.err().back(), '\n') << p.err();
  if (c.out) {
    EXPECT_EQ(p.out(), c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<failure_case>& info) {
                           return std::string(info.param.name);
                         });

// --help: the usage on standard output; --version: the name and version;
// both with status 0, nothing on standard error, and nothing else done (the
// client opens no window, trackmaker writes no pack).
TEST(CommandLine, OurToolsAnswerHelpAndVersion) {
  fixture_dir dir;
  for (const char* name :
       {"client", "listserver", "trackview", "trackmaker", "laptime", "trackcheck", "replay"}) {
    SCOPED_TRACE(name);
    const std::string program = bin + "/" + name;
    child_process help;
    ASSERT_TRUE(help.start(program, {program, "--help"}, dir.path()));
    EXPECT_EQ(help.wait_exit(5000), 0);
    EXPECT_EQ(help.out().rfind("Usage", 0), 0u) << help.out();
    EXPECT_NE(help.out().find("--help | --version\n"), std::string::npos) << help.out();
    EXPECT_EQ(help.err(), "");
    child_process version;
    ASSERT_TRUE(version.start(program, {program, "--version"}, dir.path()));
    EXPECT_EQ(version.wait_exit(5000), 0);
    EXPECT_EQ(version.out(), std::string(name) + " (rallox) " RALLOX_VERSION "\n");
    EXPECT_EQ(version.err(), "");
  }
}

}  // namespace
