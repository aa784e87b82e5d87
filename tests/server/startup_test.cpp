// The server program's start-up as a process: argument check, the printed
// settings, the failures before any socket is opened.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

using test_support::child_process;
using test_support::fixture_dir;

namespace {

// Also passed as the program's own name, which is the name the usage text prints.
const std::string server_path = std::string(RALLOX_BIN_DIR) + "/server";

std::string usage(const std::string& program) {
  return "Usage: " + program +
         " 'server_name' nb_laps network_speed (public|private) (col|nocol)\n"
         "  server_name : the name of the server\n"
         "  nb_laps : the number of laps to complete for each race\n"
         "  network_speed : frequency of network messages (1 for fast network, 10 for slow "
         "network...)\n"
         "  private : this server will not be listed in the 'internet games'\n"
         "  col : the server will compute collisions between cars\n";
}

// The exit status with everything the process wrote. A status of -2 means that it could not be
// started.
struct run_result {
  int status;
  std::string out;
  std::string err;
};

run_result run_server(const std::vector<std::string>& args, const std::string& cwd,
                      const std::vector<std::string>& env = {}) {
  child_process p;
  std::vector<std::string> argv = {server_path};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::start_options options;
  options.env = env;
  if (!p.start(server_path, argv, cwd, options)) return {-2, "", ""};
  int status = p.wait_exit(10000);
  return {status, p.out(), p.err()};
}

// Four, six and no arguments: only exactly five are accepted. The empty standard output shows that
// the count is checked before any setting is printed.
TEST(ServerStartup, WrongArgumentCountPrintsOnlyTheUsage) {
  fixture_dir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"name", "3", "1", "private"},
        std::vector<std::string>{"name", "3", "1", "private", "nocol", "extra"},
        std::vector<std::string>{}}) {
    const run_result r = run_server(args, dir.path());
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.out, "") << args.size();
    EXPECT_EQ(r.err, usage(server_path)) << args.size();
  }
}

// The arguments after the program name, and the exact text expected on standard output.
struct settings_case {
  std::vector<std::string> args;
  std::string printed;
};

TEST(ServerStartup, PrintsTheFiveSettingsBeforeLoadingTheList) {
  fixture_dir dir;  // no tracks/list.txt
  const std::vector<settings_case> cases = {
      {{"my server", "3", "1", "private", "nocol"},
       "server_name : my server\nnb_laps : 3\nnetwork_speed : 1\npublic : 0\ncol : 0\n"},
      {{"x", "3laps", "10", "public", "col"},
       "server_name : x\nnb_laps : 3\nnetwork_speed : 10\npublic : -1\ncol : 1\n"},
      {{"", "abc", " +7x", "Private", "yes"},
       "server_name : \nnb_laps : 0\nnetwork_speed : 7\npublic : 1\ncol : -1\n"},
      {{"\xe9t\xe9", "-2", "1", "private\xff", "nocolx"},
       "server_name : \xe9t\xe9\nnb_laps : -2\nnetwork_speed : 1\npublic : -1\ncol : -1\n"},
      {{"n", "1", "1", "", "\xc3"},
       "server_name : n\nnb_laps : 1\nnetwork_speed : 1\npublic : 1\ncol : -1\n"},
  };
  for (const settings_case& c : cases) {
    const run_result r = run_server(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.printed;
    EXPECT_EQ(r.out, c.printed);
    EXPECT_EQ(r.err, "can't open track list\n" +
                         test_support::track_list_line(dir.path(), "No such file or directory"))
        << c.printed;
  }
}

TEST(ServerStartup, EmptyListEndsWithStatus1) {
  fixture_dir dir;
  dir.write_file("tracks/list.txt", "");
  const run_result r = run_server({"n", "1", "1", "private", "nocol"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "server_name : n\nnb_laps : 1\nnetwork_speed : 1\npublic : 0\ncol : 0\n");
  EXPECT_EQ(r.err,
            "no circuits found !\n" + test_support::track_list_line(dir.path(), "no track in it"));
}

TEST(ServerStartup, NetworkSpeedBelowOneIsRefused) {
  // A usable track list rules out the two list errors, leaving the speed as the only reason to
  // stop.
  fixture_dir dir({{"strip"}});
  for (const char* speed : {"0", "-5", "fast"}) {
    const run_result r = run_server({"n", "1", speed, "private", "nocol"}, dir.path());
    EXPECT_EQ(r.status, 1) << speed;
    // The settings show the number as read, before it is refused: "fast" prints as 0.
    EXPECT_EQ(r.out, "server_name : n\nnb_laps : 1\nnetwork_speed : " +
                         std::to_string(std::atoi(speed)) + "\npublic : 0\ncol : 0\n");
    EXPECT_EQ(r.err, "network_speed must be 1 or more\n") << speed;
  }
}

// A records folder that cannot be used, or a cap that is no size, stops the
// server before it opens its socket.
TEST(ServerStartup, AnUnusableRecordsSettingIsRefused) {
  fixture_dir dir({{"strip"}});
  dir.write_file("plain", "not a folder");
  const struct {
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"RALLOX_RECORDS=" + dir.file("plain")},
       "RALLOX_RECORDS: " + dir.file("plain") + ": not a folder\n"},
      {{"RALLOX_RECORDS=" + dir.file("no/such")},
       "RALLOX_RECORDS: " + dir.file("no/such") + ": No such file or directory\n"},
      {{"RALLOX_RECORDS=" + dir.file("records"), "RALLOX_RECORDS_MAX_MB=lots"},
       "RALLOX_RECORDS_MAX_MB: \"lots\" is no size in megabytes (1 or more)\n"},
      {{"RALLOX_RECORDS=" + dir.file("records"), "RALLOX_RECORDS_MAX_MB=0"},
       "RALLOX_RECORDS_MAX_MB: \"0\" is no size in megabytes (1 or more)\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run_server({"n", "1", "1", "private", "nocol"}, dir.path(), c.env);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
