// The listserver program over loopback: its command line and start-up
// failures, announcements as the race server and as a form send them, the
// pages, expiry, a restart, and abuse. Each case has a port of its own.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "listserver/listserver.h"
#include "tests/listserver/helpers.h"
#include "tests/support/support.h"

using namespace list_test;
using test_support::child_process;
using test_support::fixture_dir;
using test_support::now_ms;

namespace {

constexpr uint32_t host2 = 0x7f000002;  // 127.0.0.2
constexpr uint32_t host3 = 0x7f000003;

// The value of a header of the response; empty when it has none.
std::string header_of(const std::string& response, const std::string& name) {
  const size_t end = response.find("\r\n\r\n");
  const std::string head = response.substr(0, end);
  const std::string wanted = "\r\n" + name + ": ";
  const size_t at = head.find(wanted);
  if (at == std::string::npos) return "";
  const size_t start = at + wanted.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string gunzip(const std::string& bytes) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string out;
  char chunk[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  int r;
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (r == Z_OK);
  inflateEnd(&z);
  return r == Z_STREAM_END ? out : "";
}

std::string get_with(uint16_t port, const std::string& path, const std::string& headers,
                     const std::string& method = "GET") {
  return list_test::exchange(
      port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

std::string announce_body(const std::string& name, int port, int players) {
  return "version=0.7&port=" + std::to_string(port) + "&name=" + name +
         "&clients=" + std::to_string(players);
}

// True when the peer has closed the connection (within timeout_ms) without
// sending anything.
bool closed_by_peer(int fd, int timeout_ms) {
  // End of stream also makes a socket readable, so waiting for POLLIN covers a close. A timeout or
  // an error of poll counts as not closed.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char byte;
  // Only 0 means an orderly close; a byte received gives 1 and a reset gives -1, and both return
  // false.
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// True while the peer has neither closed nor reset the connection.
bool still_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// ---------------------------------------------------------------------------
// Command line and start-up.

struct option_case {
  const char* label;
  std::vector<std::string> args;
  int status;           // 2 for a wrong command line, 1 for a failure at start-up
  // Only the start is compared, which lets a row leave out the usage text or the reason that
  // follows.
  const char* message;  // start of the error line
};

class ListOptions : public ::testing::TestWithParam<option_case> {};

TEST_P(ListOptions, BadOptionEndsWithItsStatus) {
  fixture_dir dir;
  child_process p;
  std::vector<std::string> args = {listserver_path};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ASSERT_TRUE(p.start(listserver_path, args, dir.path()));
  EXPECT_EQ(p.wait_exit(5000), GetParam().status);
  EXPECT_EQ(p.out(), "");
  EXPECT_EQ(p.err().rfind(GetParam().message, 0), 0u) << p.err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListOptions,
    ::testing::Values(
        option_case{"Unknown", {"--verbose"}, 2, "listserver: unknown option '--verbose'\nUsage: "},
        option_case{"Positional", {"80"}, 2, "listserver: unknown option '80'"},
        option_case{"PortMissing", {"--port"}, 2, "listserver: --port needs a value"},
        option_case{"PortZero", {"--port", "0"}, 2, "listserver: --port '0' is not a port"},
        option_case{"PortTooBig", {"--port=65536"}, 2, "listserver: --port '65536' is not a port"},
        option_case{"PortWord", {"--port", "http"}, 2, "listserver: --port 'http' is not a port"},
        option_case{"ExpireZero", {"--expire", "0"}, 2, "listserver: --expire '0' is not"},
        option_case{"ExpireNegative", {"--expire", "-5"}, 2, "listserver: --expire '-5' is not"},
        option_case{"DbEmpty", {"--db="}, 2, "listserver: --db needs a file name"},
        option_case{
            "ProxyName", {"--proxy", "localhost"}, 2, "listserver: --proxy 'localhost' is not"},
        option_case{"ProxyEmpty", {"--proxy="}, 2, "listserver: --proxy '' is not"},
        option_case{"ThreadsZero", {"--threads", "0"}, 2, "listserver: --threads '0' is not"},
        option_case{"ResultsRelative",
                    {"--results", "results.jsonl"},
                    2,
                    "listserver: --results 'results.jsonl' is not an http:// or https:// "
                    "address or a path starting with /\n"},
        option_case{"DbUnopenable",
                    {"--port", "8201", "--db", "/no/such/folder/list.db"},
                    1,
                    "listserver: cannot open the database '/no/such/folder/list.db': "}),
    [](const ::testing::TestParamInfo<option_case>& i) { return std::string(i.param.label); });

TEST(ListStart, HelpAndVersionGoToStandardOutput) {
  fixture_dir dir;
  for (const char* option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    child_process p;
    ASSERT_TRUE(p.start(listserver_path, {listserver_path, option}, dir.path()));
    EXPECT_EQ(p.wait_exit(5000), 0);
    if (std::string(option) == "--version") {
      EXPECT_EQ(p.out(), "listserver (rallox) " RALLOX_VERSION "\n");
    } else {
      EXPECT_EQ(p.out().rfind("Usage: listserver [--port N] [--expire SECONDS] [--db FILE] "
                              "[--proxy ADDRESS] [--threads N]\n",
                              0),
                0u);
    }
    EXPECT_EQ(p.err(), "");
  }
}

// Without --db the database goes where state belongs, made when missing, and
// never into the working directory.
TEST(ListStart, DefaultDatabaseInTheStateFolder) {
  struct place_case {
    const char* label;
    std::vector<std::string> env;  // over the test's own; "{dir}" is the fixture
    const char* db;                // under the fixture
  };
  const place_case cases[] = {
      {"home",
       {"HOME={dir}/home", "XDG_STATE_HOME=", "STATE_DIRECTORY="},
       "home/.local/state/rallox/listserver.db"},
      {"xdg",
       {"HOME={dir}/home", "XDG_STATE_HOME={dir}/state", "STATE_DIRECTORY="},
       "state/rallox/listserver.db"},
      {"relative xdg ignored",
       {"HOME={dir}/home", "XDG_STATE_HOME=state", "STATE_DIRECTORY="},
       "home/.local/state/rallox/listserver.db"},
      {"service",
       {"HOME={dir}/home", "XDG_STATE_HOME={dir}/state", "STATE_DIRECTORY={dir}/unit"},
       "unit/listserver.db"},
  };
  uint16_t port = 8250;
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.label);
    fixture_dir dir;
    test_support::start_options options;
    for (std::string e : c.env) {
      const size_t at = e.find("{dir}");
      if (at != std::string::npos) e.replace(at, 5, dir.path());
      options.env.push_back(e);
    }
    if (std::string(c.label) == "service") dir.write_file("unit/.keep", "");
    child_process p;
    ASSERT_TRUE(p.start(listserver_path, {listserver_path, "--port", std::to_string(port)},
                        dir.path(), options));
    const std::string db = dir.file(c.db);
    EXPECT_TRUE(p.wait_for_output("database " + db + "\n", 5000)) << p.out() << p.err();
    EXPECT_EQ(stop_list(p, SIGTERM), 0);
    EXPECT_EQ(access(db.c_str(), F_OK), 0) << db;
    EXPECT_NE(access(dir.file("listserver.db").c_str(), F_OK), 0);
    ++port;
  }
}

TEST(ListStart, NoFolderForTheDefaultDatabase) {
  fixture_dir dir;
  test_support::start_options options;
  options.env = {"HOME=", "XDG_STATE_HOME=", "STATE_DIRECTORY="};
  child_process p;
  ASSERT_TRUE(p.start(listserver_path, {listserver_path, "--port", "8254"}, dir.path(), options));
  EXPECT_EQ(p.wait_exit(5000), 1);
  EXPECT_EQ(p.err(),
            "listserver: no folder for the database: neither XDG_STATE_HOME nor HOME names a "
            "folder (give one with --db FILE)\n");
}

TEST(ListStart, PortInUseEndsWithStatus1) {
  fixture_dir dir;
  // Holds the port until the end of the test, so the child's attempt to listen has to fail.
  test_support::tcp_listener holder(8202);
  ASSERT_TRUE(holder.ok());
  child_process p;
  ASSERT_TRUE(
      p.start(listserver_path, {listserver_path, "--port", "8202", "--db", "x.db"}, dir.path()));
  EXPECT_EQ(p.wait_exit(5000), 1);
  EXPECT_EQ(p.err(), "listserver: cannot listen on port 8202: Address already in use\n");
}

TEST(ListStart, StopsCleanlyOnSigintAndSigterm) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    fixture_dir dir;
    child_process p;
    ASSERT_TRUE(start_list(p, dir, 8203)) << p.err();
    EXPECT_EQ(stop_list(p, signal_number), 0);
    EXPECT_EQ(p.out(), "listening on port 8203, entries expire after 900 s, database " +
                           dir.file("list.db") +
                           "\nlimits: 4096 servers, 8 per address; 16384 connections, 8 per "
                           "address; 4 threads\nstopping\n");
    EXPECT_EQ(p.err(), "");
  }
}

// ---------------------------------------------------------------------------
// Announcements and what GET shows of them.

TEST(ListAnnounce, TheRaceServersRequestIsListedUnderTheSendersAddress) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8204;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();

  // Promises 99999 bytes, sends far fewer and closes.
  ASSERT_TRUE(send_and_close(port, race_request("my & =server= &clients=9", 3), host2));
  EXPECT_TRUE(
      wait_for_body(port, "/servers.txt", "127.0.0.2 3600 3 my & =server= &clients=9\n", 3000));
  EXPECT_TRUE(p.wait_for_output(
      "announce 127.0.0.2 3600 3 players \"my & =server= &clients=9\" new\n", 3000))
      << p.out();

  // A complete form from another sender, naming some other address in its
  // body: listed under its own address with the port it gives.
  const std::string answer = exchange(
      port, form_request("version=0.7&address=10.1.2.3&port=4000&name=form&clients=32"), host3);
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_EQ(body_of(answer), "ok\n");
  EXPECT_TRUE(wait_for_body(port, "/servers.txt",
                            "127.0.0.3 4000 32 form\n127.0.0.2 3600 3 my & =server= &clients=9\n",
                            3000));

  const std::string json = get(port, "/servers.json");
  EXPECT_NE(json.find("Content-Type: application/json"), std::string::npos) << json;
  EXPECT_NE(body_of(json).find("{\"name\":\"form\",\"address\":\"127.0.0.3\",\"version\":\"0.7\","
                               "\"port\":4000,\"players\":32,\"max_players\":32,"
                               "\"most_players\":32,"),
            std::string::npos)
      << json;
  const std::string page = get(port, "/");
  EXPECT_EQ(status_of(page), 200);
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(page.find("my &amp; =server= &amp;clients=9"), std::string::npos);
  EXPECT_EQ(stop_list(p), 0);
}

TEST(ListAnnounce, RefusedAnnouncementsChangeNothing) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8205;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  struct refused {
    std::string body;
    const char* reason;
  };
  const std::vector<refused> cases = {
      {"version=0.7&port=3600&name=x&clients=33", "clients out of range"},
      {"version=0.7&port=3600&name=x&clients=-1", "clients out of range"},
      {"port=3600&name=x&clients=1", "no version"},
      {"version=0.7&name=x&clients=1", "no port"},
      {"version=0.7&port=3600&name=x", "no clients"},
  };
  uint32_t host = 0x7f000010;
  for (const refused& c : cases) {
    const std::string answer = exchange(port, form_request(c.body), host++);
    EXPECT_EQ(status_of(answer), 400) << c.body;
    EXPECT_EQ(body_of(answer), std::string("refused: ") + c.reason + "\n");
  }
  // The race server's form with a bad count: no answer is possible, the
  // refusal is logged.
  ASSERT_TRUE(send_and_close(port, race_request("x", 40), host++));
  // An oversized body is cut at the cap.
  const std::string big = exchange(
      port, form_request("version=0.7&port=3600&name=" + std::string(5000, 'n') + "&clients=1"),
      host++);
  EXPECT_EQ(status_of(big), 0);
  EXPECT_TRUE(p.wait_for_output("refused 127.0.0.22: body too large (400)\n", 3000)) << p.out();
  // The two come on connections of their own, answered by any of the pool's
  // threads: their lines in either order.
  EXPECT_TRUE(p.wait_for_output("refused 127.0.0.21: clients out of range (400)\n", 3000))
      << p.out();
  EXPECT_EQ(count_of(p.out(), "refused 127.0.0.21: clients out of range (400)\n"), 1u);

  const std::string wrong_method = get(port, "/rallox/announce.php");
  EXPECT_EQ(status_of(wrong_method), 405);
  EXPECT_EQ(status_of(get(port, "/other")), 404);
  EXPECT_EQ(status_of(exchange(port, "DELETE / HTTP/1.0\r\n\r\n")), 405);
  EXPECT_EQ(body_of(get(port, "/servers.txt")), "");
  EXPECT_EQ(count_of(p.out(), "announce "), 0u);
  EXPECT_EQ(stop_list(p), 0);
}

TEST(ListAnnounce, EntriesExpire) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8206;
  ASSERT_TRUE(start_list(p, dir, port, {"--expire", "1"})) << p.err();
  ASSERT_TRUE(send_and_close(port, race_request("short", 2)));
  EXPECT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.1 3600 2 short\n", 3000));
  // Taken when polling first saw the entry, which is some time after it was stored.
  const int64_t listed = now_ms();
  EXPECT_TRUE(wait_for_body(port, "/servers.txt", "", 5000));
  // Half the expiry time, because part of that second may have passed before the entry was seen.
  // It still catches an entry that vanishes at once.
  EXPECT_GE(now_ms() - listed, 500);
  EXPECT_TRUE(p.wait_for_output("expired 127.0.0.1 3600 \"short\"\n", 3000)) << p.out();
  EXPECT_EQ(stop_list(p), 0);
}

TEST(ListAnnounce, ARestartKeepsTheListFirstSeenAndMostPlayers) {
  fixture_dir dir;
  const uint16_t port = 8207;
  std::string first_seen;
  {
    // The inner scope ends the first child before the second one starts on the same port and
    // database.
    child_process p;
    ASSERT_TRUE(start_list(p, dir, port)) << p.err();
    ASSERT_TRUE(send_and_close(port, race_request("kept", 5)));
    ASSERT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.1 3600 5 kept\n", 3000));
    const std::string json = body_of(get(port, "/servers.json"));
    // The key with its quotes and colon is 13 characters, so 24 leave room for a ten-digit number
    // of seconds and the comma after it. With the comma included, the later search compares the
    // whole number.
    first_seen = json.substr(json.find("\"first_seen\":"), 24);
    EXPECT_EQ(stop_list(p), 0);
  }
  // first_seen is given in whole seconds, so the clock must move on for a wrongly renewed value to
  // differ from the old one.
  sleep(1);
  child_process p;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  // Read before anything is announced again, so the entry can only come from the database.
  EXPECT_EQ(body_of(get(port, "/servers.txt")), "127.0.0.1 3600 5 kept\n");
  ASSERT_TRUE(send_and_close(port, race_request("kept", 2)));
  ASSERT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.1 3600 2 kept\n", 3000));
  const std::string json = body_of(get(port, "/servers.json"));
  // The count follows the latest announcement, 2, while the highest stays at the 5 stored before
  // the restart.
  EXPECT_NE(json.find("\"players\":2,\"max_players\":32,\"most_players\":5,"), std::string::npos)
      << json;
  EXPECT_NE(json.find(first_seen), std::string::npos) << json << first_seen;
  // This child's output starts empty, so any " new" in it would mean that the kept entry was not
  // recognised.
  EXPECT_EQ(count_of(p.out(), " new\n"), 0u);
  EXPECT_EQ(stop_list(p), 0);
}

// The list is served from memory: a database that fails behind the
// service's back refuses the announcements it cannot keep (an entry it
// cannot keep must not pass for listed), and the list stays as it was.
TEST(ListAnnounce, ADatabaseThatFailsRefusesAnnouncementsAndKeepsTheList) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8211;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  ASSERT_TRUE(send_and_close(port, race_request("kept", 4)));
  ASSERT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.1 3600 4 kept\n", 3000));

  // The table taken away behind the service's back.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("list.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE servers", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  const std::string answer =
      exchange(port, form_request("version=0.7&port=3601&name=lost&clients=1"), host2);
  EXPECT_EQ(status_of(answer), 500) << answer;
  EXPECT_EQ(body_of(answer), "refused: database error\n");
  EXPECT_TRUE(p.wait_for_output("refused 127.0.0.2 3601: database error: ", 3000)) << p.out();
  usleep(2 * render_interval_ms * 1000);
  for (const char* path : {"/", "/servers.json", "/servers.txt"}) {
    const std::string page = get(port, path);
    EXPECT_EQ(status_of(page), 200) << path << "\n" << page;
    EXPECT_NE(body_of(page).find("kept"), std::string::npos) << path;
    EXPECT_EQ(body_of(page).find("lost"), std::string::npos) << path;
  }
  EXPECT_EQ(stop_list(p), 0);
}

// ---------------------------------------------------------------------------
// Answers rendered once per change: tags, dates, 304, gzip.

TEST(ListCache, AnswersCarryTagsAndDatesAndComeBackAs304OrGzip) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8212;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  ASSERT_EQ(status_of(exchange(port, form_request(announce_body("cached", 3600, 2)), host2)), 200);
  ASSERT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.2 3600 2 cached\n", 3000));

  for (const char* path : {"/", "/servers.json", "/servers.txt"}) {
    SCOPED_TRACE(path);
    const std::string plain = get_with(port, path, "");
    ASSERT_EQ(status_of(plain), 200);
    const std::string etag = header_of(plain, "ETag");
    const std::string modified = header_of(plain, "Last-Modified");
    EXPECT_EQ(etag.size(), 18u) << etag;
    EXPECT_NE(modified.find(" GMT"), std::string::npos) << modified;
    EXPECT_EQ(header_of(plain, "Cache-Control"), "max-age=30");
    EXPECT_EQ(header_of(plain, "Vary"), "Accept-Encoding");
    EXPECT_EQ(header_of(plain, "Content-Encoding"), "");

    // The same tag, or a date no older, is answered 304 without a body.
    struct conditional {
      std::string headers;
      int status;
    };
    const std::vector<conditional> cases = {
        {"If-None-Match: " + etag + "\r\n", 304},
        {"If-None-Match: \"other\", W/" + etag + "\r\n", 304},
        {"If-None-Match: *\r\n", 304},
        {"If-None-Match: \"other\"\r\n", 200},
        {"If-Modified-Since: " + modified + "\r\n", 304},
        {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200},
        {"If-Modified-Since: yesterday\r\n", 200},
        // A tag that does not match wins over a date that does.
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200},
    };
    for (const conditional& c : cases) {
      const std::string answer = get_with(port, path, c.headers);
      EXPECT_EQ(status_of(answer), c.status) << c.headers;
      if (c.status == 304) {
        EXPECT_EQ(body_of(answer), "");
        EXPECT_EQ(header_of(answer, "ETag"), etag);
      }
    }

    // gzip when asked for, under a tag of its own; not when refused.
    const std::string zipped = get_with(port, path, "Accept-Encoding: br, gzip\r\n");
    EXPECT_EQ(header_of(zipped, "Content-Encoding"), "gzip");
    EXPECT_EQ(gunzip(body_of(zipped)), body_of(plain));
    EXPECT_NE(header_of(zipped, "ETag"), etag);
    EXPECT_EQ(status_of(get_with(
                  port, path,
                  "Accept-Encoding: gzip\r\nIf-None-Match: " + header_of(zipped, "ETag") + "\r\n")),
              304);
    EXPECT_EQ(
        header_of(get_with(port, path, "Accept-Encoding: gzip;q=0, *\r\n"), "Content-Encoding"),
        "");
    // HEAD: the head of the same answer.
    const std::string head = get_with(port, path, "", "HEAD");
    EXPECT_EQ(status_of(head), 200);
    EXPECT_EQ(header_of(head, "ETag"), etag);
    EXPECT_EQ(body_of(head), "");
  }

  // An announcement that changes nothing of the text list keeps its tag;
  // one that changes the players gives it a new one.
  const std::string before = header_of(get(port, "/servers.txt"), "ETag");
  ASSERT_EQ(status_of(exchange(port, form_request(announce_body("cached", 3600, 2)), host2)), 200);
  usleep(3 * render_interval_ms * 1000);
  EXPECT_EQ(header_of(get(port, "/servers.txt"), "ETag"), before);
  ASSERT_EQ(status_of(exchange(port, form_request(announce_body("cached", 3600, 5)), host2)), 200);
  ASSERT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.2 3600 5 cached\n", 3000));
  EXPECT_NE(header_of(get(port, "/servers.txt"), "ETag"), before);
  EXPECT_EQ(stop_list(p), 0);
}

// ---------------------------------------------------------------------------
// Abuse.

// A host that starts its servers together announces them at once: eight
// announcements from one address pass, then one every 2 s.
TEST(ListAbuse, AnnouncementsPerAddressComeEightAtOnceThenOneEveryTwoSeconds) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8208;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  auto body = [](int n) {
    return "version=0.7&port=" + std::to_string(3600 + n) + "&name=s" + std::to_string(n) +
           "&clients=1";
  };
  for (int n = 0; n < announce_burst; ++n) {
    EXPECT_EQ(status_of(exchange(port, form_request(body(n)), host2)), 200) << n;
  }
  const int64_t at = now_ms();
  const std::string limited = exchange(port, form_request(body(8)), host2);
  EXPECT_EQ(status_of(limited), 429) << limited;
  EXPECT_EQ(body_of(limited), "refused: too many announcements\n");
  // The same form from another address is its own sender.
  EXPECT_EQ(status_of(exchange(port, form_request(body(8)), host3)), 200);
  EXPECT_TRUE(p.wait_for_output("refused 127.0.0.2: too many announcements (429)\n", 2000));
  // Further refusals in the same run are counted, not logged one by one.
  EXPECT_EQ(status_of(exchange(port, form_request(body(8)), host2)), 429);
  EXPECT_TRUE(
      p.wait_for_output("refused 1 more announcements: too many announcements (429)\n", 3000))
      << p.out();

  const int64_t wait = announce_interval_ms - (now_ms() - at) + 100;
  if (wait > 0) usleep(static_cast<useconds_t>(wait) * 1000);
  EXPECT_EQ(status_of(exchange(port, form_request(body(0)), host2)), 200);
  EXPECT_EQ(status_of(exchange(port, form_request(body(0)), host2)), 429);
  p.wait_for_output("\x01 not in the log", 300);
  EXPECT_EQ(count_of(p.out(), "refused 127.0.0.2: too many announcements (429)\n"), 2u);
  EXPECT_EQ(stop_list(p), 0);
}

TEST(ListAbuse, SilentAndSlowConnectionsAreCutAndDoNotHoldTheService) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8209;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  // All 20 come from one address and send nothing. They are kept open on this side, so that it is
  // the service that has to close them.
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {
    const int fd = test_support::tcp_connect(port, host2);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  // A sender that drips its request a byte at a time.
  const int slow = test_support::tcp_connect(port, host3);
  ASSERT_GE(slow, 0);
  const int64_t opened = now_ms();

  const std::string request = race_request("slow", 1);
  size_t sent = 0;
  int pages = 0;
  bool slow_cut = false;
  // Ends when the service cuts the slow sender, or after 7 s if it does not.
  while (now_ms() - opened < 7000 && !slow_cut) {
    // One byte each round, and a round sleeps 100 ms, so at most about 70 bytes go out in 7 s. The
    // modulo keeps the index inside the request whatever its length. A failed send means that the
    // connection is gone.
    if (test_support::send_all(slow, request.substr(sent % request.size(), 1))) {
      ++sent;
    } else {
      slow_cut = true;
    }
    if (pages < 5 && now_ms() - opened > 500 * pages) {
      const int64_t asked = now_ms();
      EXPECT_EQ(status_of(get(port, "/")), 200);
      EXPECT_LT(now_ms() - asked, 1000);
      ++pages;
    }
    char byte;
    // The first send after the service has closed can still succeed, so the end of the stream is
    // checked too. With nothing to read, recv returns -1 and the loop goes on.
    if (recv(slow, &byte, 1, MSG_DONTWAIT) == 0) slow_cut = true;
    usleep(100 * 1000);
  }
  EXPECT_TRUE(slow_cut);
  // The deadline is 5 s from the start of the connection, with half a second of tolerance here.
  // The upper bound shows that bytes trickling in do not extend it.
  EXPECT_GE(now_ms() - opened, 4500);
  EXPECT_LT(now_ms() - opened, 7000);
  // Every silent connection has been closed by now: those over the limit
  // per address at once, the others at the deadline.
  for (int fd : silent) {
    EXPECT_TRUE(closed_by_peer(fd, 1000));
    close(fd);
  }
  close(slow);
  EXPECT_TRUE(p.wait_for_output("closed 127.0.0.3: no request within 5 s\n", 2000)) << p.out();
  EXPECT_EQ(count_of(p.out(), "announce "), 0u);
  EXPECT_EQ(status_of(get(port, "/")), 200);
  EXPECT_EQ(stop_list(p), 0);
}

TEST(ListAbuse, AJunkFloodLeavesThePageAnswering) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8210;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  ASSERT_TRUE(send_and_close(port, race_request("real", 4)));
  ASSERT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.1 3600 4 real\n", 3000));

  // A fixed seed makes the junk the same in every run, so a failure can be repeated.
  std::mt19937 random(12345);
  // Some junk starts as a plausible request, to get past the first line and into the reading of
  // headers and body.
  const std::vector<std::string> prefixes = {
      "", "GET ", "POST /rallox/announce.php HTTP/1.0\n", "GET / HTTP/1.1\r\nHost: ",
      "POST /rallox/announce.php HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"};
  const int64_t start = now_ms();
  for (int i = 0; i < 300; ++i) {
    std::string junk = prefixes[i % prefixes.size()];
    // Every tenth request may reach 39999 bytes, the others at most 599, and a size of 0 is
    // possible. Multiples of ten are also multiples of five, so the large ones have the empty
    // prefix.
    const size_t size = random() % (i % 10 == 0 ? 40000 : 600);
    for (size_t k = 0; k < size; ++k) junk += static_cast<char>(random() & 0xff);
    // From many addresses, so that the per-address limits do not hide it.
    send_and_close(port, junk, 0x7f000100 + static_cast<uint32_t>(i));
  }
  const int64_t flood_ms = now_ms() - start;
  const std::string page = get(port, "/");
  EXPECT_EQ(status_of(page), 200);
  EXPECT_NE(page.find("4 / 32"), std::string::npos);
  // The whole list is compared: the real server is still there and none of the junk was taken for
  // an announcement.
  EXPECT_EQ(body_of(get(port, "/servers.txt")), "127.0.0.1 3600 4 real\n");
  // For information only; no limit is set on how long the flood takes.
  std::printf("300 junk requests sent in %lld ms\n", static_cast<long long>(flood_ms));
  EXPECT_EQ(stop_list(p), 0);
}

// Entries per address: a host runs a few servers, not hundreds.
TEST(ListAbuse, OneAddressHoldsAtMostEightEntries) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8213;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  for (int n = 0; n < servers_per_address; ++n) {
    EXPECT_EQ(status_of(exchange(port, form_request(announce_body("s", 4000 + n, 1)), host2)), 200);
  }
  usleep(static_cast<useconds_t>(announce_interval_ms + 100) * 1000);
  const std::string refused = exchange(port, form_request(announce_body("ninth", 4100, 1)), host2);
  EXPECT_EQ(status_of(refused), 403) << refused;
  EXPECT_EQ(body_of(refused), "refused: 8 servers from this address already\n");
  EXPECT_TRUE(p.wait_for_output(
      "refused 127.0.0.2 4100: 8 servers from this address already (403)\n", 2000))
      << p.out();
  // Its listed servers still announce; another address still joins.
  usleep(static_cast<useconds_t>(announce_interval_ms + 100) * 1000);
  EXPECT_EQ(status_of(exchange(port, form_request(announce_body("s", 4000, 3)), host2)), 200);
  EXPECT_EQ(status_of(exchange(port, form_request(announce_body("other", 4100, 1)), host3)), 200);
  const int64_t end = now_ms() + 3000;
  while (count_of(body_of(get(port, "/servers.txt")), "\n") < 9u && now_ms() < end) usleep(50000);
  const std::string text = body_of(get(port, "/servers.txt"));
  EXPECT_EQ(count_of(text, "\n"), 9u) << text;
  EXPECT_NE(text.find("127.0.0.2 4000 3 s\n"), std::string::npos) << text;
  EXPECT_EQ(stop_list(p), 0);
}

// The list filled from many addresses, eight servers each: a real server
// from an address of its own still gets in, in place of the entry announced
// longest ago of an address that holds the most, and a filler address that
// gave way cannot take its place back.
TEST(ListAbuse, AFullListMakesRoomForAnAddressThatHoldsLess) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8214;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  const uint32_t fillers = static_cast<uint32_t>(max_entries / servers_per_address);
  for (uint32_t a = 0; a < fillers; ++a) {
    for (int n = 0; n < servers_per_address; ++n) {
      // As the race server sends them: no answer awaited.
      ASSERT_TRUE(send_and_close(port,
                                 "POST /rallox/announce.php HTTP/1.0\nContent-Length: 99999\n\n" +
                                     announce_body("filler", 5000 + n, 0) + "\n",
                                 0x7f010000 + a + 1))
          << a;
    }
  }
  ASSERT_TRUE(p.wait_for_output("announce 127.1.2.0 5007 0 players \"filler\" new\n", 20000))
      << p.out().substr(p.out().size() > 2000 ? p.out().size() - 2000 : 0);
  usleep(static_cast<useconds_t>(announce_interval_ms + 100) * 1000);
  const std::string full = exchange(port, form_request(announce_body("late", 5100, 0)), 0x7f010001);
  EXPECT_EQ(status_of(full), 403);  // at its own cap

  const std::string real = exchange(port, form_request(announce_body("real", 3600, 4)), host2);
  EXPECT_EQ(status_of(real), 200) << real;
  // The filler's announcements raced each other: which of its ports was
  // announced longest ago is read from the log.
  ASSERT_TRUE(p.wait_for_output(" \"filler\": the list is full, 127.1.0.1 holds more\n", 5000))
      << p.out().substr(p.out().size() > 2000 ? p.out().size() - 2000 : 0);
  const size_t evicted_at = p.out().find("evicted 127.1.0.1 ");
  ASSERT_NE(evicted_at, std::string::npos);
  const int evicted_port = std::atoi(p.out().c_str() + evicted_at + 18);
  EXPECT_GE(evicted_port, 5000);
  EXPECT_LT(evicted_port, 5000 + servers_per_address);
  usleep(static_cast<useconds_t>(announce_interval_ms + 100) * 1000);
  const std::string back =
      exchange(port, form_request(announce_body("back", evicted_port, 0)), 0x7f010001);
  EXPECT_EQ(status_of(back), 503) << back;
  EXPECT_EQ(body_of(back), "refused: the list is full\n");
  // Another real server also gets in: the next address holding the most
  // gives way.
  EXPECT_EQ(status_of(exchange(port, form_request(announce_body("real2", 3600, 1)), host3)), 200);
  const std::string first = "127.0.0.2 3600 4 real\n127.0.0.3 3600 1 real2\n";
  const int64_t end = now_ms() + 3000;
  while (body_of(get(port, "/servers.txt")).rfind(first, 0) != 0 && now_ms() < end) usleep(50000);
  const std::string text = body_of(get(port, "/servers.txt"));
  EXPECT_EQ(text.rfind(first, 0), 0u) << text.substr(0, 200);
  EXPECT_EQ(count_of(text, "\n"), max_entries);
  EXPECT_EQ(stop_list(p), 0);
}

// Standard output that nobody reads (a stalled journal): the pipe fills
// after a thousand lines or so, and the list still takes announcements and
// answers; the lines come out, in order, once it is read again.
TEST(ListAbuse, ALogThatNobodyReadsHoldsUpNothing) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8236;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  constexpr uint32_t servers = 2000;  // some 120 KB of log
  auto lines = [&] { return count_of(body_of(get(port, "/servers.txt")), "\n"); };
  for (uint32_t a = 0; a < servers; ++a) {
    send_and_close(port,
                   "POST /rallox/announce.php HTTP/1.0\nContent-Length: 99999\n\n" +
                       announce_body("quiet", 5000, 0) + "\n",
                   0x7f060000 + a + 1);
    // Paced by what the list shows, never by reading its log.
    if ((a + 1) % 250 == 0) {
      const int64_t end = now_ms() + 10000;
      while (lines() < a + 1 && now_ms() < end) usleep(50 * 1000);
      ASSERT_EQ(lines(), a + 1);
    }
  }
  EXPECT_EQ(status_of(get(port, "/")), 200);
  ASSERT_TRUE(p.wait_for_output("announce 127.6.7.208 5000 0 players \"quiet\" new\n", 10000));
  EXPECT_EQ(count_of(p.out(), " players \"quiet\" new\n"), servers);
  EXPECT_EQ(count_of(p.out(), "dropped "), 0u);
  EXPECT_EQ(stop_list(p), 0);
  EXPECT_EQ(p.out().substr(p.out().size() - 9), "stopping\n");
}

// Fillers: so many addresses with so many servers each, every one
// announced `rounds` times as fast as it goes. Then a real race server from an
// address of its own announces with the race server's own bytes, and a real
// GET is answered. Only as many addresses as the list has entries, one server
// each, keep it out (the last row): the list makes room for an address that
// holds less than the one holding the most.
struct fill_case {
  uint32_t addresses;
  uint32_t ports;
  int rounds;
  size_t listed;  // filler entries listed
  bool real_listed;
  uint16_t port;  // the list's, one a case
};

class ListFill : public ::testing::TestWithParam<fill_case> {};

TEST_P(ListFill, ARealServerStillGetsInAndARealGetIsAnswered) {
  const fill_case& c = GetParam();
  fixture_dir dir;
  child_process p;
  const uint16_t port = c.port;
  // Its figures tell when it has caught up.
  const uint16_t figures = static_cast<uint16_t>(port + 1000);
  setenv("RALLOX_METRICS", ("127.0.0.1:" + std::to_string(figures)).c_str(), 1);
  const bool started = start_list(p, dir, port);
  unsetenv("RALLOX_METRICS");
  ASSERT_TRUE(started) << p.err();
  auto caught_up = [&] {
    const int64_t until = now_ms() + 10000;
    while (body_of(get(figures, "/metrics")).find("\nrallox_list_open_connections 0\n") ==
               std::string::npos &&
           now_ms() < until) {
      p.wait_for_output("\x01 not in the log", 10);
    }
  };
  const int64_t start = now_ms();
  uint32_t sent = 0;
  for (int round = 0; round < c.rounds; ++round) {
    for (uint32_t a = 0; a < c.addresses; ++a) {
      for (uint32_t n = 0; n < c.ports; ++n) {
        // As the race server sends them: no answer awaited. Those over an
        // address's connections may find the door shut.
        send_and_close(port,
                       "POST /rallox/announce.php HTTP/1.0\nContent-Length: 99999\n\n" +
                           announce_body("filler", 5000 + static_cast<int>(n), 0) + "\n",
                       0x7f030000 + a + 1);
        // A few hundred at a time, no faster than the list takes them: the
        // kernel's queue of connections not yet accepted holds no more.
        if (++sent % 256 == 0) caught_up();
      }
    }
  }
  caught_up();
  const int64_t sent_ms = now_ms() - start;
  auto lines = [&] { return count_of(body_of(get(port, "/servers.txt")), "\n"); };
  const int64_t end = now_ms() + 20000;
  while (lines() < c.listed && now_ms() < end) p.wait_for_output("\x01 not in the log", 100);
  // Nothing more comes.
  p.wait_for_output("\x01 not in the log", 500);
  EXPECT_EQ(lines(), c.listed);

  ASSERT_TRUE(send_and_close(port, race_request("real", 1), host2));
  const std::string listed = "announce 127.0.0.2 3600 1 players \"real\" new\n";
  const std::string refused = "refused 127.0.0.2 3600: the list is full (503)\n";
  EXPECT_TRUE(p.wait_for_output(c.real_listed ? listed : refused, 5000))
      << p.out().substr(p.out().size() > 2000 ? p.out().size() - 2000 : 0);
  // The list as rendered next.
  std::string answer = get(port, "/servers.txt");
  const int64_t shown = now_ms() + 3000;
  while (c.real_listed && body_of(answer).rfind("127.0.0.2 3600 1 real\n", 0) != 0 &&
         now_ms() < shown) {
    usleep(50 * 1000);
    answer = get(port, "/servers.txt");
  }
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_EQ(body_of(answer).find("127.0.0.2 3600 1 real\n") == 0, c.real_listed)
      << body_of(answer).substr(0, 200);
  EXPECT_EQ(count_of(body_of(answer), "\n"), std::min(max_entries, c.listed + c.real_listed));
  std::printf("%u addresses x %u servers x %d: sent in %lld ms, %zu listed; a real server %s\n",
              c.addresses, c.ports, c.rounds, static_cast<long long>(sent_ms), c.listed,
              c.real_listed ? "listed" : "refused (503)");
  EXPECT_EQ(stop_list(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ListFill,
                         ::testing::Values(
                             // One host with thousands of ports: its cap and its rate.
                             fill_case{1, 4096, 1, servers_per_address, true, 8230},
                             fill_case{16, 300, 2, 16 * servers_per_address, true, 8231},
                             // A full list of eight servers an address, announced twice.
                             fill_case{max_entries / servers_per_address, servers_per_address, 2,
                                       max_entries, true, 8232},
                             fill_case{1024, 4, 2, max_entries, true, 8233},
                             // One short of an address an entry: the real server takes the last.
                             fill_case{max_entries - 1, 1, 2, max_entries - 1, true, 8234},
                             fill_case{max_entries, 1, 2, max_entries, false, 8235}),
                         [](const ::testing::TestParamInfo<fill_case>& i) {
                           return std::to_string(i.param.addresses) + "x" +
                                  std::to_string(i.param.ports) + "x" +
                                  std::to_string(i.param.rounds);
                         });

// Many open connections, silent ones from many addresses and the most one
// address may hold: a real GET and a real announcement are answered at once,
// and a real race server's announcement is listed. (With 2048 addresses the
// 16384 connections in all would be taken until their 5 s deadline.)
TEST(ListAbuse, ThousandsOfOpenConnectionsDoNotDenyTheOthers) {
  rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8215;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();

  struct slow_case {
    uint32_t addresses;
    uint32_t per_address;
  };
  for (const slow_case& c :
       {slow_case{64, 8}, slow_case{256, 8}, slow_case{1024, 8}, slow_case{4, 500}}) {
    if (files.rlim_cur < c.addresses * c.per_address + 256) continue;
    SCOPED_TRACE(std::to_string(c.addresses) + " addresses x " + std::to_string(c.per_address));
    std::vector<int> open;
    std::vector<int> last;  // those of the last address
    for (uint32_t a = 0; a < c.addresses; ++a) {
      for (uint32_t k = 0; k < c.per_address; ++k) {
        const int fd = test_support::tcp_connect(port, 0x7f020000 + a + 1);
        if (fd >= 0) open.push_back(fd);
        if (fd >= 0 && a + 1 == c.addresses) last.push_back(fd);
        // Half of them dribble a request head that never ends.
        if (fd >= 0 && k % 2) test_support::send_all(fd, "GET / HTTP/1.1\r\nHost: x");
      }
    }
    EXPECT_EQ(status_of(get(port, "/servers.txt")), 200);
    EXPECT_EQ(status_of(exchange(port, form_request(announce_body("real", 3600, 1)),
                                 host2 + c.addresses)),
              200);
    // Without waiting for the held connections' 5 s deadline: those opened
    // last still stand (the list cuts a connection before it could answer
    // in its place).
    EXPECT_GT(std::count_if(last.begin(), last.end(), still_open), 0);
    // A real race server's own request, from an address of its own, is
    // listed.
    const uint32_t racer = 0x7f040000 + c.addresses;
    ASSERT_TRUE(send_and_close(port, race_request("racer", 1), racer));
    char address[32];
    std::snprintf(address, sizeof address, "127.4.%u.%u", (racer >> 8) & 0xff, racer & 0xff);
    EXPECT_TRUE(p.wait_for_output(
        "announce " + std::string(address) + " 3600 1 players \"racer\" new\n", 10000))
        << p.out().substr(p.out().size() > 2000 ? p.out().size() - 2000 : 0);
    for (int fd : open) close(fd);
  }
  EXPECT_EQ(stop_list(p), 0);
}

// A reverse proxy in front: its connections are not held to the
// per-address limits, and the sender of what it passes on is the last
// X-Forwarded-For address; no one else can name a sender.
TEST(ListProxy, TheProxyNamesTheSenderAndNoOneElse) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8216;
  ASSERT_TRUE(start_list(p, dir, port, {"--proxy", "127.0.0.1"})) << p.err();
  EXPECT_TRUE(p.wait_for_output("; proxy 127.0.0.1\n", 2000)) << p.out();
  auto forwarded = [](const std::string& body, const std::string& header) {
    return "POST /rallox/announce.php HTTP/1.1\r\nHost: x\r\n" + header +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  struct proxy_case {
    std::string header;
    uint32_t from;
    int status;
    const char* listed;  // the address listed, when 200
  };
  const std::vector<proxy_case> cases = {
      {"X-Forwarded-For: 10.0.0.7\r\n", 0, 200, "10.0.0.7"},
      // The elements before the last are the client's own claims.
      {"X-Forwarded-For: 6.6.6.6, 10.0.0.8\r\n", 0, 200, "10.0.0.8"},
      {"X-Forwarded-For: ::ffff:10.0.0.9\r\n", 0, 200, "10.0.0.9"},
      {"X-Forwarded-For: 2001:db8::1\r\n", 0, 200, "2001:db8::1"},
      {"X-Forwarded-For: 10.0.0.10, \r\n", 0, 400, nullptr},
      {"X-Forwarded-For: example.org\r\n", 0, 400, nullptr},
      {"", 0, 400, nullptr},
      // Anyone else's header is ignored.
      {"X-Forwarded-For: 10.0.0.11\r\n", host2, 200, "127.0.0.2"},
  };
  int port_number = 6000;
  for (const proxy_case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string answer =
        exchange(port, forwarded(announce_body("fwd", port_number, 1), c.header), c.from);
    EXPECT_EQ(status_of(answer), c.status) << answer;
    if (c.listed) {
      EXPECT_TRUE(p.wait_for_output(
          "announce " + std::string(c.listed) + " " + std::to_string(port_number) + " 1 players",
          2000))
          << p.out();
    }
    ++port_number;
  }
  EXPECT_TRUE(
      p.wait_for_output("refused 127.0.0.1: no sender address from the proxy (400)\n", 2000));
  // Twenty connections open from the proxy, more than one address may hold.
  std::vector<int> open;
  for (int i = 0; i < 20; ++i) open.push_back(test_support::tcp_connect(port, 0));
  EXPECT_EQ(status_of(get(port, "/servers.txt")), 200);
  for (int fd : open) close(fd);
  EXPECT_EQ(stop_list(p), 0);
}

}  // namespace
