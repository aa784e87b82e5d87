// The client's command line: --help prints the usage on standard output and
// --version the version, each with status 0 before any window opens; an
// unknown option or too many places is refused with what is wrong and the
// usage on standard error, status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

const std::string client_path = std::string(RALLOX_BIN_DIR) + "/client";

std::string usage() {
  const std::string& p = client_path;
  return "Usage : " + p + " [--full-screen] [--ghost file] [host [port [name]]]\n" + "        " +
         p + " [--full-screen] --watch record.rec\n" + "        " + p +
         " [--full-screen] [--ghost file] --practice [track]\n" + "        " + p +
         " --help | --version\n"
         "  host : host or ip of the server (without it, the start screen asks)\n"
         "  port : port number of the server, 3600 by default\n"
         "  name : the player's name\n"
         "  --full-screen : start in full screen (F11 switches)\n"
         "  --watch : plays a race record of a server (RALLOX_RECORDS)\n"
         "  --practice : races alone against the ghost of the track (the ghost's, or\n"
         "               the first of the list, without one), with no server\n"
         "  --ghost : the ghost to race against, a ghost file or the best lap of a\n"
         "            race record (otherwise the one saved for the track in\n"
         "            RALLOX_GHOSTS, ~/.rallox/ghosts by default)\n";
}

struct usage_case {
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

TEST(ClientUsage, HelpPrintsTheUsageAndAMistakeIsRefused) {
  test_support::fixture_dir dir;
  const std::vector<usage_case> cases = {
      {{"--help"}, 0, usage(), ""},
      {{"-h"}, 0, usage(), ""},
      {{"race.example", "--help"}, 0, usage(), ""},
      {{"--full-screen", "--version"}, 0, "client (rallox) " RALLOX_VERSION "\n", ""},
      {{"--fullscreen"}, 2, "", "client: unknown option '--fullscreen'\n" + usage()},
      {{"-x", "race.example"}, 2, "", "client: unknown option '-x'\n" + usage()},
      {{"race.example", "3600", "-x"}, 2, "", "client: unknown option '-x'\n" + usage()},
      {{"a", "3600", "anna", "extra"}, 2, "", "client: too many arguments\n" + usage()},
      {{"--watch", "race.rec", "race.example"},
       2,
       "",
       "client: --watch takes no host, port or name\n" + usage()},
      {{"--watch"}, 2, "", "client: unknown option '--watch'\n" + usage()},
      {{"--practice", "first", "extra"},
       2,
       "",
       "client: --practice takes one track at most\n" + usage()},
      {{"--watch", "a.rec", "--practice"},
       2,
       "",
       "client: --watch takes no --practice or --ghost\n" + usage()},

  };
  for (const usage_case& k : cases) {
    SCOPED_TRACE(k.args.empty() ? "" : k.args[0]);
    std::vector<std::string> args = {client_path};
    args.insert(args.end(), k.args.begin(), k.args.end());
    test_support::child_process p;
    test_support::start_options options;
    options.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    ASSERT_TRUE(p.start(client_path, args, dir.path(), options));
    EXPECT_EQ(p.wait_exit(10000), k.status);
    EXPECT_EQ(p.out(), k.out);
    EXPECT_EQ(p.err(), k.err);
  }
}

}  // namespace
