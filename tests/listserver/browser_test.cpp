// The page in a real browser: headless Chromium loads GET / and the test
// reads the DOM it built. A name that is markup stays text and adds no
// element. Screenshots of the page (desktop and phone widths) are kept in
// the build's artefacts folder.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "listserver/listserver.h"
#include "tests/listserver/helpers.h"
#include "tests/support/support.h"

using namespace list_test;
using test_support::child_process;
using test_support::fixture_dir;

namespace {

const std::string markup_name = "<img src=x onerror=alert(1)>";

// The browser: $RALLOX_CHROMIUM, else chromium on the PATH.
std::string find_chromium() {
  if (const char* setting = std::getenv("RALLOX_CHROMIUM")) return setting;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Runs headless Chromium with a fresh profile on the page; its standard
// output and exit status.
int run_chromium(const std::string& chromium, uint16_t port, const std::vector<std::string>& extra,
                 std::string* out) {
  fixture_dir profile;
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--user-data-dir=" + profile.path()};
  // Chromium will not start as root with its sandbox; users are not root.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("http://127.0.0.1:" + std::to_string(port) + "/");
  child_process p;
  if (!p.start(chromium, args, profile.path())) return -1;
  const int status = p.wait_exit(60000);
  if (out) *out = p.out();
  if (status != 0) ADD_FAILURE() << p.err();
  return status;
}

// A few servers of different ages straight into the database, and one that
// announces itself the way the race server does.
void fill_list(const fixture_dir& dir, child_process& list, uint16_t port) {
  std::string error;
  sqlite3* db = open_store(dir.file("list.db"), &error);
  ASSERT_NE(db, nullptr) << error;
  const int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  struct row {
    const char* address;
    uint16_t port;
    std::string name;
    int players, most;
    int64_t listed_s, announced_s;
  };
  const std::vector<row> rows = {
      {"203.0.113.7", 3600, "Sunday league \xe2\x80\x93 3 laps, collisions on", 12, 19, 7300, 40},
      {"198.51.100.23", 3600, "\xc3\xa9t\xc3\xa9 \xe9t\xe9 (old client)", 0, 4, 300, 250},
      {"192.0.2.55", 3601,
       "a name far too long to be shown whole on the list, so it is cut at seventy-nine "
       "characters",
       3, 8, 172800, 5},
      {"203.0.113.90", 3600, "full house", 32, 32, 5400, 12},
  };
  for (const row& r : rows) {
    announcement a;
    a.version = "0.7";
    a.port = r.port;
    a.name = r.name;
    a.players = r.most;
    ASSERT_EQ(store_announcement(db, r.address, a, now - r.listed_s * 1000), store_result::added);
    a.players = r.players;
    ASSERT_EQ(store_announcement(db, r.address, a, now - r.announced_s * 1000),
              store_result::updated);
  }
  close_store(db);
  ASSERT_TRUE(start_list(list, dir, port)) << list.err();
  ASSERT_TRUE(send_and_close(port, race_request(markup_name, 7)));
  ASSERT_TRUE(list.wait_for_output("announce 127.0.0.1 3600 7 players", 3000)) << list.out();
}

TEST(ListBrowser, TheDomHoldsTheNamesAsTextAndNoElementOfTheirs) {
  const std::string chromium = find_chromium();
  ASSERT_FALSE(chromium.empty()) << "no chromium on the PATH (tools/setup.sh installs it)";
  fixture_dir dir;
  child_process list;
  fill_list(dir, list, 8220);

  std::string dom;
  ASSERT_EQ(run_chromium(chromium, 8220, {"--dump-dom"}, &dom), 0);
  // The markup is the text of a cell, escaped again when the DOM is written
  // out; an element would come out as <img src="x" onerror="alert(1)">.
  EXPECT_NE(dom.find("<td class=\"name\">&lt;img src=x onerror=alert(1)&gt;</td>"),
            std::string::npos)
      << dom;
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(count_of(dom, "<td class=\"name\">"), 5u);
  // Most players first; the 7-player announcement between 12 and 3.
  EXPECT_LT(dom.find("full house"), dom.find("Sunday league"));
  EXPECT_LT(dom.find("Sunday league"), dom.find("&lt;img"));
  EXPECT_LT(dom.find("&lt;img"), dom.find("a name far too long"));
  EXPECT_NE(dom.find("a name far too long to be shown whole on the list, so it is cut at "
                     "seventy-nine</td>"),
            std::string::npos);
  EXPECT_NE(dom.find("\xc3\xa9t\xc3\xa9 \xef\xbf\xbdt\xef\xbf\xbd (old client)"),
            std::string::npos);
  EXPECT_NE(dom.find("2 h 1 min"), std::string::npos);  // Sunday league, listed for
  EXPECT_NE(dom.find("5 servers, 54 players"), std::string::npos);
}

TEST(ListBrowser, ScreenshotsForTheReadme) {
  const std::string chromium = find_chromium();
  ASSERT_FALSE(chromium.empty()) << "no chromium on the PATH (tools/setup.sh installs it)";
  fixture_dir dir;
  child_process list;
  fill_list(dir, list, 8221);

  const std::string folder = RALLOX_ARTEFACT_DIR;
  mkdir(folder.c_str(), 0755);
  struct shot {
    const char* file;
    const char* size;
  };
  for (const shot& s :
       {shot{"listserver.png", "960,420"}, shot{"listserver-phone.png", "390,900"}}) {
    const std::string path = folder + "/" + s.file;
    unlink(path.c_str());
    ASSERT_EQ(
        run_chromium(chromium, 8221,
                     {"--screenshot=" + path, std::string("--window-size=") + s.size}, nullptr),
        0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_GT(st.st_size, 10000) << path;
  }
}

}  // namespace
