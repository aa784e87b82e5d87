// The listserver program over loopback: its command line and start-up
// failures, announcements as the race server and as a form send them, the
// pages, expiry, a restart, and abuse. Each case has a port of its own.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "tests/listserver/helpers.h"
#include "tests/support/support.h"

using namespace list_test;
using test_support::child_process;
using test_support::fixture_dir;
using test_support::now_ms;

namespace {

constexpr uint32_t host2 = 0x7f000002;  // 127.0.0.2
constexpr uint32_t host3 = 0x7f000003;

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

// ---------------------------------------------------------------------------
// Command line and start-up.

struct option_case {
  const char* label;
  std::vector<std::string> args;
  // Only the start is compared, which lets a row leave out the usage text or the reason that
  // follows.
  const char* message;  // start of the error line
};

class ListOptions : public ::testing::TestWithParam<option_case> {};

TEST_P(ListOptions, BadOptionEndsWithStatus1) {
  fixture_dir dir;
  child_process p;
  // The argument list includes the program's own name as its first element, as argv does.
  std::vector<std::string> args = {listserver_path};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ASSERT_TRUE(p.start(listserver_path, args, dir.path()));
  // A bad option must end the program by itself; one that was wrongly accepted would keep it
  // serving and run into this timeout.
  EXPECT_EQ(p.wait_exit(5000), 1);
  EXPECT_EQ(p.out(), "");
  // rfind with position 0 can match only at the very start, so this is a starts-with test;
  // anything else gives npos.
  EXPECT_EQ(p.err().rfind(GetParam().message, 0), 0u) << p.err();
}

// Values are given both as "--port 0" and as "--port=65536", so both spellings are covered.
// DbUnopenable has a valid port, which leaves the database as the only thing that can fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListOptions,
    ::testing::Values(
        option_case{"Unknown", {"--verbose"}, "listserver: unknown option '--verbose'\nUsage: "},
        option_case{"Positional", {"80"}, "listserver: unknown option '80'"},
        option_case{"PortMissing", {"--port"}, "listserver: --port needs a value"},
        option_case{"PortZero", {"--port", "0"}, "listserver: --port '0' is not a port"},
        option_case{"PortTooBig", {"--port=65536"}, "listserver: --port '65536' is not a port"},
        option_case{"PortWord", {"--port", "http"}, "listserver: --port 'http' is not a port"},
        option_case{"ExpireZero", {"--expire", "0"}, "listserver: --expire '0' is not"},
        option_case{"ExpireNegative", {"--expire", "-5"}, "listserver: --expire '-5' is not"},
        option_case{"DbEmpty", {"--db="}, "listserver: --db needs a file name"},
        option_case{"DbUnopenable",
                    {"--port", "8201", "--db", "/no/such/folder/list.db"},
                    "listserver: cannot open the database '/no/such/folder/list.db': "}),
    [](const ::testing::TestParamInfo<option_case>& i) { return std::string(i.param.label); });

// Help that was asked for is not an error: status 0, and the text goes to standard output instead
// of standard error.
TEST(ListStart, HelpGoesToStandardOutput) {
  fixture_dir dir;
  child_process p;
  ASSERT_TRUE(p.start(listserver_path, {listserver_path, "--help"}, dir.path()));
  EXPECT_EQ(p.wait_exit(5000), 0);
  EXPECT_EQ(p.out().rfind("Usage: listserver [--port N] [--expire SECONDS] [--db FILE]\n", 0), 0u);
  EXPECT_EQ(p.err(), "");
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
  // Both rounds use the same port, so the second also shows that the service can listen again
  // right after a stop.
  for (int signal_number : {SIGINT, SIGTERM}) {
    fixture_dir dir;
    child_process p;
    ASSERT_TRUE(start_list(p, dir, 8203)) << p.err();
    EXPECT_EQ(stop_list(p, signal_number), 0);
    // The whole output is compared. The 900 s is the default, since start_list is given no
    // --expire here.
    EXPECT_EQ(p.out(), "listening on port 8203, entries expire after 900 s, database " +
                           dir.file("list.db") + "\nstopping\n");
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
  // The sender does not wait for an answer, so the only way to see the announcement arrive is to
  // poll. The name itself contains "&clients=9"; the real count, 3, is the last such field.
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
  // The entry with 32 players comes first although it was announced later: the list is ordered by
  // players.
  EXPECT_EQ(body_of(get(port, "/servers.txt")),
            "127.0.0.3 4000 32 form\n127.0.0.2 3600 3 my & =server= &clients=9\n");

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
  // The same name as in the text list, with each & escaped for HTML.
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
  // No status line reaches this sender, so the refusal and its 400 are checked in the log.
  EXPECT_EQ(status_of(big), 0);
  EXPECT_TRUE(p.wait_for_output("refused 127.0.0.22: body too large (400)\n", 3000)) << p.out();
  EXPECT_EQ(count_of(p.out(), "refused 127.0.0.21: clients out of range (400)\n"), 1u);

  // A known path with the wrong method gives 405 and an unknown path gives 404. The announce path
  // accepts no GET.
  const std::string wrong_method = get(port, "/rallox/announce.php");
  EXPECT_EQ(status_of(wrong_method), 405);
  EXPECT_EQ(status_of(get(port, "/other")), 404);
  EXPECT_EQ(status_of(exchange(port, "DELETE / HTTP/1.0\r\n\r\n")), 405);
  EXPECT_EQ(body_of(get(port, "/servers.txt")), "");
  // The space belongs to the search: it matches the log line of an accepted announcement but not a
  // word such as "announcements".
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

// A list that cannot be read is an error, not an empty list: a game client
// must not take a broken service for one without servers.
TEST(ListAnnounce, ADatabaseThatCannotBeReadIsAnErrorNotAnEmptyList) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8211;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  ASSERT_TRUE(send_and_close(port, race_request("gone", 4)));
  ASSERT_TRUE(wait_for_body(port, "/servers.txt", "127.0.0.1 3600 4 gone\n", 3000));

  // The table taken away behind the service's back.
  sqlite3* db = nullptr;
  // A second connection to the file the service has open; SQLite allows this between processes.
  // The service keeps running and its next query finds no table.
  ASSERT_EQ(sqlite3_open(dir.file("list.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE servers", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // Each format reads the list, so each must answer 500 and not its own form of an empty list.
  for (const char* path : {"/", "/servers.json", "/servers.txt"}) {
    const std::string answer = get(port, path);
    EXPECT_EQ(status_of(answer), 500) << path << "\n" << answer;
    EXPECT_EQ(body_of(answer), "database error\n") << path;
  }
  EXPECT_TRUE(p.wait_for_output("failed GET /servers.txt: database error: ", 3000)) << p.out();
  EXPECT_EQ(stop_list(p), 0);
}

// ---------------------------------------------------------------------------
// Abuse.

TEST(ListAbuse, OneAnnouncementPerAddressEveryTwoSeconds) {
  fixture_dir dir;
  child_process p;
  const uint16_t port = 8208;
  ASSERT_TRUE(start_list(p, dir, port)) << p.err();
  const std::string first = "version=0.7&port=3600&name=first&clients=1";
  const std::string second = "version=0.7&port=3600&name=second&clients=2";
  EXPECT_EQ(status_of(exchange(port, form_request(first), host2)), 200);
  // Taken after the answer, so it is no earlier than the moment the service counted the
  // announcement, and a wait measured from it is not too short.
  const int64_t at = now_ms();
  const std::string limited = exchange(port, form_request(second), host2);
  EXPECT_EQ(status_of(limited), 429) << limited;
  // The same form from another address is its own sender.
  EXPECT_EQ(status_of(exchange(port, form_request(second), host3)), 200);
  EXPECT_EQ(body_of(get(port, "/servers.txt")),
            "127.0.0.3 3600 2 second\n127.0.0.2 3600 1 first\n");
  EXPECT_TRUE(p.wait_for_output("refused 127.0.0.2: too many announcements (429)\n", 2000));

  // What is left of the two seconds, plus 100 ms of margin: with 30 ms already spent this gives
  // 2070 ms.
  const int64_t wait = 2000 - (now_ms() - at) + 100;
  // The check is needed because a negative wait would turn into a huge unsigned number in the
  // cast.
  if (wait > 0) usleep(static_cast<useconds_t>(wait) * 1000);
  EXPECT_EQ(status_of(exchange(port, form_request(second), host2)), 200);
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

}  // namespace
