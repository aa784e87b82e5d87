// The list behind Debian's nginx as a caching reverse proxy: announcements
// from several hosts pass through it and are listed under the hosts' own
// addresses, never the proxy's nor one a host names itself; GETs come back
// through its cache. Binds TCP ports 8240 (nginx) and 8241.

#include <gtest/gtest.h>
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

const char nginx_path[] = "/usr/sbin/nginx";
constexpr uint16_t proxy_port = 8240;
constexpr uint16_t list_port = 8241;

std::string nginx_config(const std::string& dir) {
  const std::string upstream = "http://127.0.0.1:" + std::to_string(list_port);
  return "daemon off;\n"
         "master_process off;\n"
         "pid " +
         dir +
         "/nginx.pid;\n"
         "error_log " +
         dir +
         "/error.log;\n"
         "events { worker_connections 512; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path " +
         dir +
         "/body;\n"
         "  proxy_temp_path " +
         dir +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         dir +
         "/fastcgi;\n"
         "  uwsgi_temp_path " +
         dir +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         dir +
         "/scgi;\n"
         "  proxy_cache_path " +
         dir +
         "/cache keys_zone=list:1m;\n"
         "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(proxy_port) +
         ";\n"
         "    proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         "    location = /rallox/announce.php {\n"
         "      proxy_pass " +
         upstream +
         ";\n"
         "    }\n"
         "    location / {\n"
         "      proxy_pass " +
         upstream +
         ";\n"
         "      proxy_cache list;\n"
         "    }\n"
         "  }\n"
         "}\n";
}

TEST(ListNginx, EntriesCarryTheServersOwnAddressesThroughTheProxy) {
  if (access(nginx_path, X_OK) != 0) GTEST_SKIP() << "no " << nginx_path;
  fixture_dir dir;
  dir.write_file("nginx.conf", nginx_config(dir.path()));
  child_process list;
  ASSERT_TRUE(start_list(list, dir, list_port, {"--proxy", "127.0.0.1"})) << list.err();
  child_process nginx;
  ASSERT_TRUE(nginx.start(
      nginx_path,
      {nginx_path, "-p", dir.path(), "-c", dir.file("nginx.conf"), "-e", dir.file("error.log")},
      dir.path()));
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = status_of(get(proxy_port, "/servers.json")) == 200;
    if (!up) usleep(50 * 1000);
  }
  ASSERT_TRUE(up) << nginx.err();

  // Forms from 127.0.0.2 and 127.0.0.3 through the proxy, one naming some
  // other sender of its own.
  const std::vector<std::string> forwarded = {"", "X-Forwarded-For: 10.9.9.9\r\n"};
  for (uint32_t i = 0; i < 2; ++i) {
    const std::string body = "version=0.7&port=" + std::to_string(3601 + i) + "&name=form " +
                             std::to_string(i) + "&clients=" + std::to_string(i + 1);
    const std::string answer = exchange(
        proxy_port,
        "POST /rallox/announce.php HTTP/1.1\r\nHost: list\r\nConnection: close\r\n" + forwarded[i] +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        0x7f000002 + i);
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_EQ(body_of(answer), "ok\n");
  }
  // The race server's own request promises 99999 bytes and closes after
  // far fewer, which nginx refuses (400): race servers announce to the list
  // itself, and are listed under their own address beside the proxied ones.
  ASSERT_TRUE(send_and_close(list_port, race_request("race & one", 3), 0x7f000004));

  const std::string listed =
      "127.0.0.4 3600 3 race & one\n127.0.0.3 3602 2 form 1\n127.0.0.2 3601 1 form 0\n";
  EXPECT_TRUE(wait_for_body(list_port, "/servers.txt", listed, 3000)) << list.out();
  EXPECT_EQ(list.out().find("announce 127.0.0.1 "), std::string::npos) << list.out();
  EXPECT_EQ(list.out().find("10.9.9.9"), std::string::npos) << list.out();

  // Through the proxy, then from its cache: the list as the service answers
  // it (the readiness probe above asked for the JSON list only).
  usleep(2 * render_interval_ms * 1000);
  EXPECT_EQ(body_of(get(proxy_port, "/servers.txt")), listed);
  EXPECT_EQ(body_of(get(proxy_port, "/servers.txt")), listed);
  EXPECT_NE(body_of(get(proxy_port, "/")).find("race &amp; one"), std::string::npos);

  nginx.signal(15);
  EXPECT_EQ(nginx.wait_exit(5000), 0) << nginx.err();
  EXPECT_EQ(stop_list(list), 0);
}

}  // namespace
