// The public server list as the start screen reads it: the lines of
// servers.txt, and the fetch from a real HTTP listener on loopback.
#include "client/server_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/client/http_listener.h"

namespace {

TEST(ServerList, LinesOfAddressPortPlayersAndName) {
  const std::string text =
      "192.0.2.7 3600 3 my server\n"
      "10.0.0.1\t4000\t0\tTabs & spaces  kept\r\n"
      "198.51.100.2 3600 32\n"                   // no name
      "not a line\n"                             // too few fields
      "192.0.2.8 0 1 port zero\n"                // port out of range
      "192.0.2.8 65536 1 port too large\n"       //
      "192.0.2.8 3600 33 too many players\n"     //
      "192.0.2.8 3600 -1 negative players\n"     //
      "192.0.2.8 36x0 1 not a number\n"          //
      "192.0.2.8/x 3600 1 not an address\n"      //
      "\n"                                       //
      "host.example 3601 12 caf\xc3\xa9\x01!\n"  // bytes the font cannot show
      "192.0.2.9 3602 5 last line without its end";
  listed_server s[max_listed_servers];
  ASSERT_EQ(parse_server_list(text.data(), text.size(), s, max_listed_servers), 5);
  EXPECT_STREQ(s[0].address, "192.0.2.7");
  EXPECT_EQ(s[0].port, 3600);
  EXPECT_EQ(s[0].players, 3);
  EXPECT_STREQ(s[0].name, "my server");
  EXPECT_STREQ(s[1].address, "10.0.0.1");
  EXPECT_EQ(s[1].port, 4000);
  EXPECT_EQ(s[1].players, 0);
  EXPECT_STREQ(s[1].name, "Tabs & spaces  kept");
  EXPECT_EQ(s[2].players, 32);
  EXPECT_STREQ(s[2].name, "");
  EXPECT_STREQ(s[3].address, "host.example");
  EXPECT_STREQ(s[3].name,
               "caf??"
               "?!");
  EXPECT_STREQ(s[4].name, "last line without its end");
}

TEST(ServerList, LongFieldsAndLongListsAreBounded) {
  std::string text = "192.0.2.1 3600 1 " + std::string(200, 'n') + "\n";
  text += std::string(100, '1') + " 3600 1 address too long\n";
  for (int i = 0; i < 40; ++i) text += "192.0.2.2 3600 2 more\n";
  listed_server s[max_listed_servers];
  EXPECT_EQ(parse_server_list(text.data(), text.size(), s, max_listed_servers), max_listed_servers);
  EXPECT_EQ(std::strlen(s[0].name), 79u);
  EXPECT_STREQ(s[1].name, "more");
  // A zero byte in a field is no address, port or number.
  const char zero_lines[] =
      "192.0.2.3\0 3600 1 a\n\0 3600 1 b\n192.0.2.4 36\0"
      "0 1 c\n";
  const std::string zeros(zero_lines, sizeof zero_lines - 1);
  EXPECT_EQ(parse_server_list(zeros.data(), zeros.size(), s, max_listed_servers), 0);
  // Only the bytes given are read.
  EXPECT_EQ(parse_server_list(text.data(), 10, s, max_listed_servers), 0);
}

TEST(ServerList, FetchedFromTheListHost) {
  http_listener list(
      "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
      "127.0.0.1 3600 2 loopback race\n192.0.2.3 3601 0 empty\n");
  listed_server s[max_listed_servers];
  char error[128] = "";
  ASSERT_EQ(fetch_server_list(list.host().c_str(), s, max_listed_servers, error, sizeof error), 2)
      << error;
  EXPECT_EQ(list.request().rfind("GET /servers.txt HTTP/1.", 0), 0u) << list.request();
  EXPECT_STREQ(s[0].name, "loopback race");
  EXPECT_EQ(s[1].port, 3601);
}

TEST(ServerList, FailuresComeBackWithAReason) {
  listed_server s[max_listed_servers];
  char error[128] = "";
  {
    http_listener list("HTTP/1.0 404 Not Found\r\n\r\nno such page\n");
    EXPECT_EQ(fetch_server_list(list.host().c_str(), s, max_listed_servers, error, sizeof error),
              -1);
    EXPECT_STRNE(error, "");
  }
  // Nothing listens on the port any more.
  error[0] = '\0';
  EXPECT_EQ(fetch_server_list("127.0.0.1:1", s, max_listed_servers, error, sizeof error), -1);
  EXPECT_STRNE(error, "");
  // A setting that is more than a host name is refused before any request.
  for (const char* host : {"", "example.org/evil?", "user@example.org", "a b"}) {
    error[0] = '\0';
    EXPECT_EQ(fetch_server_list(host, s, max_listed_servers, error, sizeof error), -1) << host;
    EXPECT_STRNE(error, "") << host;
  }
}

}  // namespace
