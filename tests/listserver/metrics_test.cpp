// The figures at /metrics (RALLOX_METRICS) of the list and of a race server
// with a bot on it: valid for Debian's promtool, counting what happened, and
// scraped by a real Prometheus. Binds TCP ports 80, 9090, 9360, 9361 and UDP
// port 3600.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/bot/first_map.h"
#include "tests/listserver/helpers.h"
#include "tests/support/support.h"

using namespace list_test;
using test_support::child_process;
using test_support::fixture_dir;
using test_support::start_options;

namespace {

const std::string bin = RALLOX_BIN_DIR;
constexpr uint16_t server_metrics_port = 9360;
constexpr uint16_t list_metrics_port = 9361;
constexpr uint16_t prometheus_port = 9090;

// What `promtool check metrics` says of the text, and its status.
struct promtool_verdict {
  int status = -1;
  std::string said;
};

promtool_verdict promtool_check(const fixture_dir& dir, const std::string& text) {
  const std::string file = dir.file("scraped.txt");
  std::ofstream(file) << text;
  promtool_verdict v;
  FILE* p = popen(("promtool check metrics < '" + file + "' 2>&1").c_str(), "r");
  if (!p) return v;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) v.said.append(chunk, n);
  const int status = pclose(p);
  v.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return v;
}

// The value of one sample ("name" or "name{labels}"), or "" without it.
std::string sample(const std::string& text, const std::string& series) {
  const std::string wanted = "\n" + series + " ";
  const size_t at = ("\n" + text).find(wanted);
  if (at == std::string::npos) return "";
  const size_t start = at + wanted.size() - 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The sample's value as a number; -1 without it.
double value_of(const std::string& text, const std::string& series) {
  const std::string v = sample(text, series);
  return v.empty() ? -1 : std::strtod(v.c_str(), nullptr);
}

std::string scrape(uint16_t port) { return body_of(get(port, "/metrics")); }

TEST(ListMetrics, TheFiguresPassPromtoolAndCountAnnouncementsRefusalsAndRequests) {
  if (system("promtool --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool";
  fixture_dir dir;
  child_process list;
  setenv("RALLOX_METRICS", "127.0.0.1:9361", 1);
  const bool started = start_list(list, dir, 80);
  unsetenv("RALLOX_METRICS");
  ASSERT_TRUE(started) << list.out() << list.err();
  EXPECT_TRUE(list.wait_for_output("metrics on http://127.0.0.1:9361/metrics\n", 2000))
      << list.out();

  ASSERT_TRUE(send_and_close(80, race_request("one", 2)));
  ASSERT_TRUE(wait_for_body(80, "/servers.txt", "127.0.0.1 3600 2 one\n", 3000)) << list.out();
  EXPECT_EQ(status_of(exchange(80, form_request("version=0.7&port=x&name=bad&clients=0"))), 400);
  EXPECT_EQ(status_of(get(80, "/servers.json")), 200);
  EXPECT_EQ(status_of(get(80, "/nothing")), 404);

  const std::string response = get(list_metrics_port, "/metrics");
  EXPECT_EQ(status_of(response), 200);
  EXPECT_NE(response.find("Content-Type: text/plain; version=0.0.4"), std::string::npos)
      << response;
  const std::string text = body_of(response);
  const promtool_verdict v = promtool_check(dir, text);
  EXPECT_EQ(v.status, 0) << v.said << text;
  EXPECT_EQ(v.said, "") << text;

  EXPECT_EQ(sample(text, "rallox_list_entries"), "1") << text;
  EXPECT_EQ(sample(text, "rallox_list_capacity"), "4096");
  EXPECT_EQ(sample(text, "rallox_list_announcements_total{outcome=\"added\"}"), "1");
  EXPECT_EQ(sample(text, "rallox_list_announcements_total{outcome=\"updated\"}"), "0");
  EXPECT_EQ(sample(text, "rallox_list_refusals_total{reason=\"bad_body\"}"), "1");
  EXPECT_EQ(sample(text, "rallox_list_refusals_total{reason=\"list_full\"}"), "0");
  EXPECT_EQ(sample(text, "rallox_list_requests_total{path=\"/servers.json\"}"), "1");
  EXPECT_EQ(sample(text, "rallox_list_requests_total{path=\"other\"}"), "1");
  EXPECT_GE(value_of(text, "rallox_list_requests_total{path=\"/servers.txt\"}"), 1);
  // Every request ended before this scrape: the announcements, the refusal
  // and the GETs.
  EXPECT_GE(value_of(text, "rallox_list_request_duration_seconds_count"), 5) << text;
  EXPECT_EQ(sample(text, "rallox_list_request_duration_seconds_bucket{le=\"+Inf\"}"),
            sample(text, "rallox_list_request_duration_seconds_count"));

  // Only GET of /metrics.
  EXPECT_EQ(status_of(get(list_metrics_port, "/")), 404);
  EXPECT_EQ(
      status_of(exchange(list_metrics_port, "POST /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n")),
      405);
  EXPECT_EQ(stop_list(list), 0);
  EXPECT_EQ(list.err(), "");
}

// Neither program starts with an address it cannot serve the figures at.
struct bad_address_case {
  const char* label;
  const char* value;
  const char* why;
  int list_status;    // 2 for a bad setting, 1 when it cannot listen
  int server_status;  // 1 for a bad setting, 2 when the network fails
};

class MetricsAddress : public ::testing::TestWithParam<bad_address_case> {};

TEST_P(MetricsAddress, ABadAddressStopsEitherProgramAndSaysWhy) {
  fixture_dir dir({{"strip"}});
  // A port already taken.
  test_support::tcp_listener taken(9400);
  ASSERT_TRUE(taken.ok());
  const std::string value = GetParam().value;
  const start_options env{{"RALLOX_METRICS=" + value}};
  const std::string why = "RALLOX_METRICS '" + value + "': " + GetParam().why + "\n";

  child_process list;
  ASSERT_TRUE(list.start(listserver_path,
                         {listserver_path, "--port", "8080", "--db", dir.file("list.db")},
                         dir.path(), env));
  EXPECT_EQ(list.wait_exit(5000), GetParam().list_status);
  EXPECT_EQ(list.err(), "listserver: " + why);

  child_process server;
  ASSERT_TRUE(server.start(bin + "/server", {bin + "/server", "m", "1", "1", "private", "nocol"},
                           dir.path(), env));
  EXPECT_EQ(server.wait_exit(5000), GetParam().server_status);
  EXPECT_EQ(server.err(), why);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetricsAddress,
    ::testing::Values(
        bad_address_case{"PortAlone", "9360", "not HOST:PORT", 2, 1},
        bad_address_case{"HostAlone", "127.0.0.1", "not HOST:PORT", 2, 1},
        bad_address_case{"PortZero", "127.0.0.1:0", "no port from 1 to 65535", 2, 1},
        bad_address_case{"PortTooBig", "127.0.0.1:65536", "no port from 1 to 65535", 2, 1},
        bad_address_case{"PortWord", "127.0.0.1:93x", "no port from 1 to 65535", 2, 1},
        bad_address_case{"HostName", "localhost:9360",
                         "the host is no numeric IPv4 or [IPv6] address", 2, 1},
        bad_address_case{"Unclosed", "[::1:9360", "not HOST:PORT", 2, 1},
        bad_address_case{"Taken", "127.0.0.1:9400", "cannot listen there", 1, 2}),
    [](const ::testing::TestParamInfo<bad_address_case>& i) { return std::string(i.param.label); });

// A race under way with one bot: the server's own figures, then the same
// player count through a real Prometheus that scrapes it.
TEST(ServerMetrics, ARealPrometheusScrapesThePlayerCountOfARaceUnderWay) {
  if (system("promtool --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool";
  if (access("/usr/bin/prometheus", X_OK) != 0) GTEST_SKIP() << "no prometheus";
  SDL_Surface* map = first_map::make();
  test_support::fixture_track t{"first", map, first_map::start_x, first_map::start_y,
                                first_map::start_angle};
  fixture_dir dir({t});
  SDL_FreeSurface(map);

  child_process server;
  ASSERT_TRUE(server.start(bin + "/server",
                           {bin + "/server", "watched", "100", "1", "private", "nocol"}, dir.path(),
                           start_options{{"RALLOX_METRICS=127.0.0.1:9360"}}));
  ASSERT_TRUE(server.wait_for_output("go\n", 5000)) << server.out() << server.err();
  child_process bot;
  ASSERT_TRUE(bot.start(bin + "/bot", {bin + "/bot", "127.0.0.1", "3600", "0"}, dir.path()));
  ASSERT_TRUE(server.wait_for_output(" connected at ", 10000)) << server.out() << server.err();

  // The figures once the bot has driven a while.
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text = scrape(server_metrics_port);
    if (value_of(text, "rallox_server_players") == 1 &&
        value_of(text, "rallox_server_datagrams_received_total") > 1 &&
        value_of(text, "rallox_server_ticks_per_second") > 0) {
      break;
    }
    usleep(100 * 1000);
  }
  const promtool_verdict v = promtool_check(dir, text);
  EXPECT_EQ(v.status, 0) << v.said << text;
  EXPECT_EQ(v.said, "") << text;
  EXPECT_EQ(sample(text, "rallox_server_players"), "1") << text;
  EXPECT_EQ(sample(text, "rallox_server_max_players"), "32");
  EXPECT_EQ(sample(text, "rallox_server_races_started_total"), "1");
  EXPECT_EQ(sample(text, "rallox_server_races_finished_total"), "0");
  EXPECT_EQ(sample(text, "rallox_server_timeouts_total"), "0");
  EXPECT_GT(value_of(text, "rallox_server_ticks_total"), 0);
  EXPECT_GT(value_of(text, "rallox_server_datagrams_sent_total"), 0);
  EXPECT_GT(value_of(text, "rallox_server_sent_bytes_total"),
            value_of(text, "rallox_server_datagrams_sent_total"));
  EXPECT_GT(value_of(text, "rallox_server_ticks_per_second"), 0);
  EXPECT_NEAR(value_of(text, "rallox_server_beat_ticks_per_second"), 1000.0 / 7, 0.01);

  const std::string config = dir.file("prometheus.yml");
  std::ofstream(config) << "global:\n"
                           "  scrape_interval: 1s\n"
                           "scrape_configs:\n"
                           "  - job_name: rallox-server\n"
                           "    static_configs:\n"
                           "      - targets: ['127.0.0.1:9360']\n";
  child_process prometheus;
  ASSERT_TRUE(prometheus.start(
      "/usr/bin/prometheus",
      {"/usr/bin/prometheus", "--config.file=" + config, "--storage.tsdb.path=" + dir.file("tsdb"),
       "--web.listen-address=127.0.0.1:9090"},
      dir.path()));
  const std::string wanted = "\"__name__\":\"rallox_server_players\"";
  std::string answer;
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    answer = body_of(get(prometheus_port, "/api/v1/query?query=rallox_server_players"));
    seen = answer.find(wanted) != std::string::npos;
    if (!seen) usleep(100 * 1000);
  }
  ASSERT_TRUE(seen) << answer << prometheus.err();
  EXPECT_NE(answer.find("\"job\":\"rallox-server\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"instance\":\"127.0.0.1:9360\""), std::string::npos) << answer;
  EXPECT_NE(answer.find(",\"1\"]"), std::string::npos) << answer;  // [time, "1"]

  prometheus.signal(SIGTERM);
  EXPECT_EQ(prometheus.wait_exit(10000), 0);
  bot.signal(SIGTERM);
  EXPECT_EQ(bot.wait_exit(3000), 0);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(3000), 0);
  // The map starts the car in sector 1 on purpose (a short lap), which the
  // server's track checks name; nothing else goes wrong.
  EXPECT_EQ(server.err(),
            "tracks/list.txt:5: the start (300, 290) of \"first\" is in sector 1 (red 8), not in "
            "the start zone, sector 0 (red 0 to 7)\n");
}

}  // namespace
