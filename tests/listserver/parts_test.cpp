// The public list's parts in memory: the announcement body, names shown as
// text, the pages, and the SQLite store.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "listserver/listserver.h"
#include "tests/support/support.h"

namespace {

// Takes the length from sizeof, so NUL bytes inside the literal are kept and only the terminator
// is dropped: BYTES("a\0b") has 3 bytes, where std::string("a\0b") would stop after 1. It needs a
// literal; given a pointer, sizeof would measure the pointer.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// ---------------------------------------------------------------------------
// The announcement body.

struct body_case {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // letters and digits.
  const char* label;
  std::string body;
  parse_result result;
  std::string name;  // when ok
  // Rows that expect a refusal put 0 here and in port; Body returns before comparing them.
  int players;
  uint16_t port;
};

class ListParse : public ::testing::TestWithParam<body_case> {};

// Runs once for each row. The result is checked first, and the fields are compared only for rows
// that expect ok.
TEST_P(ListParse, Body) {
  const body_case& c = GetParam();
  announcement a;
  // Data and size are passed separately so that a body with a NUL in it is parsed to its real end.
  // The assertion is fatal because the fields mean nothing after a wrong result. The second parse
  // is evaluated only on failure, to put the actual result into words.
  ASSERT_EQ(parse_announcement(c.body.data(), c.body.size(), &a), c.result)
      << parse_result_text(parse_announcement(c.body.data(), c.body.size(), &a));
  if (c.result != parse_result::ok) return;
  EXPECT_EQ(a.name, c.name);
  EXPECT_EQ(a.players, c.players);
  EXPECT_EQ(a.port, c.port);
  // A constant is enough here, as every row that expects ok sends version 0.7.
  EXPECT_EQ(a.version, "0.7");
}

// Ends right after "name=", so a row appends the name and then its clients field. Rows that test
// the version, the port or the order of fields spell out the whole body instead.
const std::string head = "version=0.7&port=3600&name=";
// Each byte value from 128 to 255 once, 128 bytes in all. Most of them do not form UTF-8 in this
// order, which shows that the parser hands the name on unchanged. The counter is an int because an
// unsigned char could not reach 256 and the loop would not end.
std::string high_bytes() {
  std::string s;
  for (int b = 128; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// The name runs to the last "&clients=", so "x&clients=5&clients=7" gives the name "x&clients=5"
// and 7 players; this is why a name may hold & and =. One line end after the count is accepted, a
// second one is not. 4294967299 is 2^32 + 3 and would pass as 3 if it were cut to 32 bits. In
// AtTheCap, 11 is the length of "&clients=1\n", so the body is exactly max_body_size bytes and
// still accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListParse,
    ::testing::Values(
        // What the race server sends, line feed included.
        body_case{"RaceServer", head + "my server&clients=3\n", parse_result::ok, "my server", 3,
                  3600},
        body_case{"Ampersand", head + "a&b=c & d=&clients=0\n", parse_result::ok, "a&b=c & d=", 0,
                  3600},
        body_case{"ClientsInName", head + "x&clients=5&clients=7\n", parse_result::ok,
                  "x&clients=5", 7, 3600},
        body_case{"NameIsName", head + "name=&clients=1\n", parse_result::ok, "name=", 1, 3600},
        body_case{"HighBytes", head + high_bytes() + "&clients=32\n", parse_result::ok,
                  high_bytes(), 32, 3600},
        body_case{"NulInName", head + BYTES("a\0b") + "&clients=2\n", parse_result::ok,
                  BYTES("a\0b"), 2, 3600},
        body_case{"EmptyName", head + "&clients=2\n", parse_result::ok, "", 2, 3600},
        // A form as a browser or curl sends it.
        body_case{"FormNoLineFeed", "version=0.7&port=4000&name=f&clients=9", parse_result::ok, "f",
                  9, 4000},
        body_case{"CarriageReturn", head + "f&clients=9\r\n", parse_result::ok, "f", 9, 3600},
        body_case{"AddressFieldIgnored", "version=0.7&address=10.0.0.1&port=5&name=n&clients=1\n",
                  parse_result::ok, "n", 1, 5},
        body_case{"NoVersion", "port=3600&name=x&clients=1\n", parse_result::no_version, "", 0, 0},
        body_case{"EmptyVersion", "version=&port=3600&name=x&clients=1\n", parse_result::no_version,
                  "", 0, 0},
        body_case{"VersionInName", "port=3600&name=version=0.7&clients=1\n",
                  parse_result::no_version, "", 0, 0},
        body_case{"NoPort", "version=0.7&name=x&clients=1\n", parse_result::no_port, "", 0, 0},
        body_case{"PortZero", "version=0.7&port=0&name=x&clients=1\n", parse_result::bad_port, "",
                  0, 0},
        body_case{"PortTooBig", "version=0.7&port=65536&name=x&clients=1\n", parse_result::bad_port,
                  "", 0, 0},
        body_case{"PortNotANumber", "version=0.7&port=36x0&name=x&clients=1\n",
                  parse_result::bad_port, "", 0, 0},
        body_case{"NoName", "version=0.7&port=3600&clients=1\n", parse_result::no_name, "", 0, 0},
        body_case{"NoClients", head + "x\n", parse_result::no_clients, "", 0, 0},
        body_case{"ClientsBeforeName", "version=0.7&port=3600&clients=1&name=x",
                  parse_result::no_clients, "", 0, 0},
        body_case{"Clients33", head + "x&clients=33\n", parse_result::bad_clients, "", 0, 0},
        body_case{"ClientsMinus1", head + "x&clients=-1\n", parse_result::bad_clients, "", 0, 0},
        body_case{"ClientsEmpty", head + "x&clients=\n", parse_result::bad_clients, "", 0, 0},
        body_case{"ClientsTrailing", head + "x&clients=3 \n", parse_result::bad_clients, "", 0, 0},
        body_case{"ClientsTwoLines", head + "x&clients=3\n\n", parse_result::bad_clients, "", 0, 0},
        body_case{"ClientsHuge", head + "x&clients=4294967299\n", parse_result::bad_clients, "", 0,
                  0},
        body_case{"Empty", "", parse_result::no_version, "", 0, 0},
        body_case{"AtTheCap",
                  head + std::string(max_body_size - head.size() - 11, 'n') + "&clients=1\n",
                  parse_result::ok, std::string(max_body_size - head.size() - 11, 'n'), 1, 3600},
        body_case{"OverTheCap", head + std::string(max_body_size, 'n') + "&clients=1\n",
                  parse_result::too_large, "", 0, 0}),
    [](const ::testing::TestParamInfo<body_case>& i) { return std::string(i.param.label); });

// ---------------------------------------------------------------------------
// Names as text.

struct name_case {
  const char* label;
  // The name's bytes as an announcement may carry them, not necessarily valid UTF-8.
  std::string raw;
  std::string shown;
};

class ListShownName : public ::testing::TestWithParam<name_case> {};

// shown_name works on the raw bytes and must return valid UTF-8 without control characters, so
// that the pages can use the result as text.
TEST_P(ListShownName, IsValidText) { EXPECT_EQ(shown_name(GetParam().raw), GetParam().shown); }

const std::string bad = "\xef\xbf\xbd";  // U+FFFD

// Malformed input is replaced byte by byte, so the three bytes of an encoded surrogate give three
// U+FFFD. A well-formed character that is not wanted in a name, such as a C1 control or the bidi
// override, gives one for the whole sequence. The limit of 79 counts characters, not bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListShownName,
    ::testing::Values(name_case{"Ascii", "my server & co", "my server & co"},
                      name_case{"Utf8Kept", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97",
                                "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97"},
                      name_case{"Latin1Byte", "\xe9t\xe9", bad + "t" + bad},
                      name_case{"Overlong", "\xc0\xaf", bad + bad},
                      name_case{"Surrogate", "\xed\xa0\x80", bad + bad + bad},
                      name_case{"AboveMax", "\xf4\x90\x80\x80", bad + bad + bad + bad},
                      name_case{"CutSequence", "ab\xe2\x82", "ab" + bad + bad},
                      name_case{"Controls", BYTES("a\nb\r\x01\0\x7f"),
                                "a" + bad + "b" + bad + bad + bad + bad},
                      name_case{"C1Control", "a\xc2\x85", "a" + bad},
                      name_case{"BidiOverride", "abc\xe2\x80\xae", "abc" + bad},
                      name_case{"CutAt79", std::string(100, 'a'), std::string(79, 'a')},
                      name_case{"CutAt79Characters",
                                [] {
                                  // The character takes two bytes, so std::string's fill
                                  // constructor cannot repeat it. 100 characters are 200 bytes
                                  // going in; the 79 that stay are 158 bytes, which a cut at 79
                                  // bytes would miss, splitting a character as well.
                                  std::string s;
                                  for (int i = 0; i < 100; ++i) s += "\xc3\xa9";
                                  return s;
                                }(),
                                [] {
                                  std::string s;
                                  for (int i = 0; i < 79; ++i) s += "\xc3\xa9";
                                  return s;
                                }()}),
    [](const ::testing::TestParamInfo<name_case>& i) { return std::string(i.param.label); });

TEST(ListText, EscapesForHtmlAndJson) {
  EXPECT_EQ(html_escape("<img src=x onerror=alert(1)> & \"'"),
            "&lt;img src=x onerror=alert(1)&gt; &amp; &quot;&#39;");
  EXPECT_EQ(json_escape(BYTES("a\"b\\c\n\x01")), "a\\\"b\\\\c\\u000a\\u0001");
  // Durations are cut down, not rounded: one millisecond short of a minute is still 59 s. Longer
  // ones show their two largest units, so 11100000 ms is 3 h 5 min.
  EXPECT_EQ(duration_text(59999), "59 s");
  EXPECT_EQ(duration_text(60000), "1 min");
  EXPECT_EQ(duration_text(3 * 3600000 + 5 * 60000), "3 h 5 min");
  EXPECT_EQ(duration_text(2 * 86400000LL + 4 * 3600000), "2 d 4 h");
  EXPECT_EQ(duration_text(-5000), "0 s");  // a clock that stepped back
}

// ---------------------------------------------------------------------------
// The pages.

entry make_entry(const std::string& address, uint16_t port, const std::string& name, int players) {
  entry e;
  e.address = address;
  e.port = port;
  e.name = name;
  e.version = "0.7";
  e.players = players;
  // One more than the current count, so that a page mixing up the two fields is noticed.
  e.most_players = players + 1;
  // Times are in milliseconds. The last announcement comes 60 s after the first, which lets the
  // age and the time listed be told apart.
  e.first_seen_ms = 1000000;
  e.last_seen_ms = 1000000 + 60000;
  return e;
}

TEST(ListPages, NamesAreTextOnEveryPage) {
  // 75 s after first_seen_ms and 15 s after last_seen_ms, hence "15 s ago" and, cut to whole
  // minutes, "1 min" below.
  const int64_t now = 1000000 + 75000;
  const std::vector<entry> entries = {
      make_entry("10.0.0.2", 3600, "<img src=x onerror=alert(1)>", 5),
      make_entry("10.0.0.3", 3601, BYTES("two\nlines\"\\"), 1)};

  const std::string page = servers_page(entries, now);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // The page has no image of its own, so a single "<img" could only come from the name.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"30\">"), std::string::npos);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(page.find("10.0.0.2 3600"), std::string::npos);
  EXPECT_NE(page.find("5 / 32"), std::string::npos);
  EXPECT_NE(page.find("15 s ago"), std::string::npos);  // announced
  EXPECT_NE(page.find(">1 min<"), std::string::npos);   // listed for
  // The total adds the current players, 5 + 1, and not the most_players values.
  EXPECT_NE(page.find("2 servers, 6 players"), std::string::npos);
  EXPECT_LT(page.find("10.0.0.2"), page.find("10.0.0.3"));  // in the order given

  // Plain text has no HTML escaping, but the line feed in the second name must be replaced: each
  // server is one line, and a raw line feed would let a name add a line of its own. The name comes
  // last because it may contain spaces.
  EXPECT_EQ(servers_text(entries),
            "10.0.0.2 3600 5 <img src=x onerror=alert(1)>\n"
            "10.0.0.3 3601 1 two" +
                bad + "lines\"\\\n");

  const std::string json = servers_json(entries, now);
  // Two steps show here: the line feed becomes U+FFFD as on the other pages, then the quote and
  // the backslash are escaped for JSON.
  EXPECT_NE(json.find("{\"name\":\"two" + bad + "lines\\\"\\\\\",\"address\":\"10.0.0.3\""),
            std::string::npos)
      << json;
  // JSON gives times in whole seconds, so 1000000 ms appears as 1000 and 1060000 ms as 1060.
  EXPECT_NE(json.find("\"port\":3600,\"players\":5,\"max_players\":32,\"most_players\":6,"
                      "\"announced_s_ago\":15,\"listed_s\":75,\"first_seen\":1000,"
                      "\"last_seen\":1060}"),
            std::string::npos)
      << json;
  EXPECT_EQ(servers_json({}, now), "{\"servers\":[\n]}\n");
  EXPECT_NE(servers_page({}, now).find("No server is listed right now."), std::string::npos);
}

// The link to published race results: only an address or path that cannot
// leave the attribute, and none by default.
TEST(ListPages, TheResultsLinkIsShownOnlyForAUsableAddress) {
  const std::string link = "\">Race results</a>";
  EXPECT_EQ(servers_page({}, 0).find(link), std::string::npos);
  EXPECT_NE(servers_page({}, 0, "https://example.org/rallox/results.jsonl")
                .find("<a href=\"https://example.org/rallox/results.jsonl" + link),
            std::string::npos);
  EXPECT_NE(servers_page({}, 0, "/results.jsonl").find("<a href=\"/results.jsonl" + link),
            std::string::npos);
  for (const char* bad :
       {"", "results.jsonl", "//example.org/r", "javascript:alert(1)", "ftp://example.org/r",
        "http://example.org/a b", "http://example.org/\"onclick=x", "/a'b", "/a<b", "/a\tb"}) {
    EXPECT_FALSE(results_url_usable(bad)) << bad;
    EXPECT_EQ(servers_page({}, 0, bad).find(link), std::string::npos) << bad;
  }
  EXPECT_FALSE(results_url_usable("/" + std::string(2048, 'a')));
}

// ---------------------------------------------------------------------------
// The store.

announcement make_announcement(const std::string& name, int players, uint16_t port = 3600) {
  announcement a;
  a.version = "0.7";
  a.port = port;
  a.name = name;
  a.players = players;
  return a;
}

class ListStore : public ::testing::Test {
 protected:
  test_support::fixture_dir dir;
  // Must stay below dir, since members are initialised in the order of declaration and this one
  // calls dir.file().
  std::string path = dir.file("list.db");
};

TEST_F(ListStore, KeepsFirstSeenAndMostPlayersAcrossReopening) {
  std::string error;
  sqlite3* db = open_store(path, &error);
  ASSERT_NE(db, nullptr) << error;
  EXPECT_EQ(store_announcement(db, "10.0.0.1", make_announcement("one", 5), 1000),
            store_result::added);
  // The same address and port is the same server, so name, players and last seen are replaced,
  // while first seen and the highest player count stay.
  EXPECT_EQ(store_announcement(db, "10.0.0.1", make_announcement("renamed", 2), 3000),
            store_result::updated);
  // Another port of the same host is another server.
  EXPECT_EQ(store_announcement(db, "10.0.0.1", make_announcement("other", 9, 3601), 3500),
            store_result::added);
  EXPECT_EQ(store_announcement(db, "10.0.0.2", make_announcement(BYTES("n\0\xff"), 2), 4000),
            store_result::added);
  // Closing before the checks makes everything read below come from the file.
  close_store(db);

  db = open_store(path, &error);
  ASSERT_NE(db, nullptr) << error;
  // The second argument is the oldest last-seen time still accepted; 0 lets every entry through.
  std::vector<entry> live = live_entries(db, 0);
  ASSERT_EQ(live.size(), 3u);
  EXPECT_EQ(live[0].port, 3601);  // most players first
  EXPECT_EQ(live[1].name, "renamed");
  EXPECT_EQ(live[1].players, 2);
  EXPECT_EQ(live[1].most_players, 5);
  EXPECT_EQ(live[1].first_seen_ms, 1000);
  EXPECT_EQ(live[1].last_seen_ms, 3000);
  EXPECT_EQ(live[2].name, BYTES("n\0\xff"));  // the bytes as sent
  EXPECT_EQ(live[2].address, "10.0.0.2");     // same players: the older first

  // The limit is inclusive: the entry last seen at 3500 counts as live, the one at 3000 does not.
  EXPECT_EQ(live_entries(db, 3500).size(), 2u);
  // Deletes what falls before the limit and returns it, so the caller can still name the servers
  // that went. The read with limit 0 below shows that the row is gone and not just filtered out.
  const std::vector<entry> gone = expire_entries(db, 3500);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].name, "renamed");
  EXPECT_EQ(live_entries(db, 0).size(), 2u);
  close_store(db);
}

TEST_F(ListStore, RefusesNewServersWhenFullAndStillUpdatesListedOnes) {
  std::string error;
  sqlite3* db = open_store(path, &error);
  ASSERT_NE(db, nullptr) << error;
  // One transaction around the whole fill; otherwise each insert would commit on its own, which is
  // slow on a file.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  for (size_t i = 0; i < max_entries; ++i) {
    ASSERT_EQ(
        store_announcement(db, "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                           make_announcement("s", 1), 1000),
        store_result::added);
  }
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(store_announcement(db, "10.9.9.9", make_announcement("late", 1), 2000),
            store_result::full);
  // This is entry 0 from the loop with the same default port, so it needs no new row and the limit
  // does not apply.
  EXPECT_EQ(store_announcement(db, "10.1.0.0", make_announcement("again", 3), 2000),
            store_result::updated);
  EXPECT_EQ(live_entries(db, 0).size(), max_entries);
  close_store(db);
}

TEST_F(ListStore, ReportsWhatCannotBeOpened) {
  std::string error;
  EXPECT_EQ(open_store(dir.file("no/such/folder/list.db"), &error), nullptr);
  EXPECT_FALSE(error.empty());
  // SQLite does not look at the file's header until the first access, so open_store has to use the
  // database before it returns to notice this one.
  dir.write_file("junk.db", std::string(8192, 'j'));
  error.clear();
  EXPECT_EQ(open_store(dir.file("junk.db"), &error), nullptr);
  EXPECT_NE(error.find("not a database"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The live list in memory.

TEST(ListMemory, AddressKeysCountIpv6HostsByTheirNetwork) {
  EXPECT_EQ(address_key("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(address_key("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
  EXPECT_EQ(address_key("2001:db8:1:2:bbbb::9"), "2001:db8:1:2::/64");
  EXPECT_EQ(address_key("not:an address"), "not:an address");
}

TEST(ListMemory, CapsPerAddressAndMakesRoomForAddressesThatHoldLess) {
  server_list l;
  l.capacity = 6;
  l.per_address = 3;
  auto announce = [&](const std::string& address, uint16_t port, int64_t now) {
    const announcement a = make_announcement("s", 1, port);
    const list_plan plan = plan_announcement(l, address, a);
    if (plan.outcome != list_outcome::full && plan.outcome != list_outcome::address_full) {
      apply_announcement(&l, plan, address, a, now);
    }
    return plan;
  };
  for (uint16_t port = 1; port <= 3; ++port) {
    EXPECT_EQ(announce("10.0.0.1", port, 100 + port).outcome, list_outcome::added);
  }
  EXPECT_EQ(announce("10.0.0.1", 4, 200).outcome, list_outcome::address_full);
  EXPECT_EQ(announce("10.0.0.1", 2, 201).outcome, list_outcome::updated);
  // IPv6 hosts of one /64 share one cap.
  EXPECT_EQ(announce("2001:db8::1", 1, 300).outcome, list_outcome::added);
  EXPECT_EQ(announce("2001:db8::2", 1, 301).outcome, list_outcome::added);
  EXPECT_EQ(announce("2001:db8::3", 1, 302).outcome, list_outcome::added);
  EXPECT_EQ(announce("2001:db8::4", 1, 303).outcome, list_outcome::address_full);
  ASSERT_EQ(l.entries.size(), 6u);

  // Full: a new address pushes out the entry announced longest ago of the
  // lowest key holding the most (10.0.0.1 port 1: port 2 was announced again).
  const list_plan room = announce("10.0.0.2", 1, 400);
  EXPECT_EQ(room.outcome, list_outcome::evicted);
  EXPECT_EQ(room.evict, std::make_pair(std::string("10.0.0.1"), uint16_t{1}));
  EXPECT_EQ(l.held.at("10.0.0.1"), 2);
  // Now 10.0.0.1 holds 2 and would hold 3 again: not more than the others.
  EXPECT_EQ(announce("10.0.0.1", 1, 401).outcome, list_outcome::full);
  // 10.0.0.3 holds none: the IPv6 network (3) gives way.
  EXPECT_EQ(announce("10.0.0.3", 1, 402).outcome, list_outcome::evicted);
  EXPECT_EQ(l.held.at("2001:db8::/64"), 2);
  EXPECT_EQ(announce("10.0.0.4", 1, 403).outcome, list_outcome::evicted);
  EXPECT_EQ(announce("10.0.0.5", 1, 404).outcome, list_outcome::evicted);
  // Six addresses with one entry each: no one gives way any more.
  EXPECT_EQ(announce("10.0.0.6", 1, 405).outcome, list_outcome::full);
  EXPECT_EQ(l.entries.size(), 6u);
  EXPECT_EQ(l.held.size(), 6u);

  const std::vector<entry> gone = expire_list(&l, 401);
  for (const entry& e : gone) EXPECT_LT(e.last_seen_ms, 401);
  EXPECT_EQ(l.entries.size(), 6u - gone.size());
  size_t held = 0;
  for (const auto& h : l.held) held += static_cast<size_t>(h.second);
  EXPECT_EQ(held, l.entries.size());
}

TEST(ListMemory, SortsByPlayersThenLongestListed) {
  server_list l;
  insert_entry(&l, make_entry("10.0.0.3", 1, "a", 2));
  entry older = make_entry("10.0.0.4", 1, "b", 2);
  older.first_seen_ms -= 1;
  insert_entry(&l, older);
  insert_entry(&l, make_entry("10.0.0.2", 1, "c", 7));
  insert_entry(&l, make_entry("10.0.0.1", 2, "d", 2));
  const std::vector<entry> sorted = sorted_entries(l);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].name, "c");
  EXPECT_EQ(sorted[1].name, "b");
  EXPECT_EQ(sorted[2].name, "d");
  EXPECT_EQ(sorted[3].name, "a");
}

// ---------------------------------------------------------------------------
// HTTP details.

TEST(ListHttp, AcceptEncoding) {
  struct accept_case {
    const char* header;
    bool gzip;
  };
  for (const accept_case& c : {accept_case{nullptr, false},
                               {"", false},
                               {"gzip", true},
                               {"deflate, gzip;q=0.8", true},
                               {"GZIP", true},
                               {"x-gzip", true},
                               {"gzip;q=0", false},
                               {"gzip; q=0.0, *", false},
                               {"*", true},
                               {"*;q=0", false},
                               {"br", false},
                               {"gzipx", false},
                               {" , ,gzip , ", true}}) {
    EXPECT_EQ(accepts_gzip(c.header), c.gzip) << (c.header ? c.header : "null");
  }
}

TEST(ListHttp, EntityTagsAndDates) {
  const std::string tag = entity_tag("body", "");
  EXPECT_EQ(tag.size(), 18u);
  EXPECT_NE(entity_tag("body", "-gzip"), tag);
  EXPECT_NE(entity_tag("bodz", ""), tag);
  EXPECT_TRUE(etag_matches(tag.c_str(), tag));
  EXPECT_TRUE(etag_matches(("\"x\", W/" + tag).c_str(), tag));
  EXPECT_TRUE(etag_matches("*", tag));
  EXPECT_FALSE(etag_matches("\"x\"", tag));
  EXPECT_FALSE(etag_matches(nullptr, tag));
  EXPECT_FALSE(etag_matches(tag.substr(1).c_str(), tag));

  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT junk"), -1);
  EXPECT_EQ(parse_http_date("yesterday"), -1);
  EXPECT_EQ(parse_http_date(nullptr), -1);
}

TEST(ListHttp, ForwardedAddressIsTheLastElementAndAnAddress) {
  struct forwarded_case {
    const char* header;
    const char* address;
  };
  for (const forwarded_case& c : {forwarded_case{nullptr, ""},
                                  {"", ""},
                                  {"10.0.0.1", "10.0.0.1"},
                                  {"1.2.3.4, 10.0.0.1", "10.0.0.1"},
                                  {"10.0.0.1,1.2.3.4", "1.2.3.4"},
                                  {"10.0.0.1, ", ""},
                                  {"host.example", ""},
                                  {"10.0.0.1:80", ""},
                                  {"::ffff:10.0.0.2", "10.0.0.2"},
                                  {"2001:DB8::1", "2001:db8::1"},
                                  {"010.0.0.1", ""}}) {
    EXPECT_EQ(forwarded_address(c.header), c.address) << (c.header ? c.header : "null");
  }
}

TEST(ListHttp, GzipIsDeflateInAGzipWrapper) {
  const std::string body(100000, 'x');
  const std::string z = gzip_bytes(body);
  ASSERT_GT(z.size(), 10u);
  EXPECT_LT(z.size(), body.size() / 50);
  EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x8b);
  EXPECT_FALSE(gzip_bytes("").empty());
}

}  // namespace
