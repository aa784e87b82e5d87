// The start screen under SDL's dummy video driver, typed into with key
// presses pushed into SDL's queue: the server (by name, with a port, or by
// its number in the public list), the name and the colour; Escape leaves.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client.h"
#include "core/sdl.h"
#include "tests/client/client_fixture.h"
#include "tests/client/http_listener.h"

namespace {

// The tests put their key presses in SDL's queue before they call start_screen, which then reads
// them as if a person were typing, so the order of the pushes is the order of the fields: server,
// name, colour. The surface and the display kit are made once and shared by the suite, while the
// settings are reset before each test. The last test feeds the poll function of sdl_input through
// the same queue.
const std::string data_dir = std::string(RALLOX_SOURCE_DIR) + "/data";

void push_key(int sym, int unicode) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = static_cast<SDLKey>(sym);
  e.key.keysym.unicode = static_cast<Uint16>(unicode);
  ASSERT_EQ(SDL_PushEvent(&e), 0);
}

// Backspaces over the text shown, then the new text and Return.
void type_field(const char* text, int erase = 4) {
  // Four backspaces are enough for the fixture's values: "anna" needs all four and "loc" three,
  // the spare one falling on an empty field. A longer text needs a larger erase, or its first
  // letters stay in front of the new ones.
  for (int i = 0; i < erase; ++i) push_key(SDLK_BACKSPACE, 8);
  for (const char* p = text; *p; ++p) push_key(*p, *p);
  push_key(SDLK_RETURN, 13);
}

class Start : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
    screen = SDL_SetVideoMode(screen_width, screen_height, 32, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(chdir(data_dir.c_str()), 0);
    ASSERT_TRUE(make_display_kit(&kit, stderr));
  }
  static void TearDownTestSuite() {
    free_display_kit(&kit);
    SDL_Quit();
  }
  void SetUp() override {
    unsetenv("RALLOX_LIST_HOST");
    settings = client_settings{};
    std::snprintf(settings.host, sizeof settings.host, "loc");
    settings.port = 3600;
    std::snprintf(settings.name, sizeof settings.name, "anna");
    settings.colour = 7;
  }

  static SDL_Surface* screen;
  static display_kit kit;
  client_settings settings;
};

SDL_Surface* Start::screen = nullptr;
display_kit Start::kit;

TEST_F(Start, HostWithAPortNameAndColour) {
  type_field("race.example:4000");
  type_field("bob");
  type_field("12");
  ASSERT_TRUE(start_screen(screen, &kit, &settings, ""));
  EXPECT_STREQ(settings.host, "race.example");
  EXPECT_EQ(settings.port, 4000);
  EXPECT_STREQ(settings.name, "bob");
  EXPECT_EQ(settings.colour, 12);
}

TEST_F(Start, ReturnKeepsWhatIsShownAndAWrongColourIsAskedAgain) {
  push_key(SDLK_RETURN, 13);  // "loc"
  push_key(SDLK_RETURN, 13);  // "anna"
  type_field("16");
  type_field("x");
  type_field("3");
  ASSERT_TRUE(start_screen(screen, &kit, &settings, ""));
  EXPECT_STREQ(settings.host, "loc");
  EXPECT_EQ(settings.port, 3600);
  EXPECT_STREQ(settings.name, "anna");
  EXPECT_EQ(settings.colour, 3);
}

TEST_F(Start, AServerPickedFromThePublicList) {
  http_listener list(
      "HTTP/1.0 200 OK\r\n\r\n"
      "192.0.2.10 3600 4 first server\n198.51.100.20 3700 0 second server\n");
  setenv("RALLOX_LIST_HOST", list.host().c_str(), 1);
  type_field("3");  // not in the list: asked again
  type_field("2");
  push_key(SDLK_RETURN, 13);
  push_key(SDLK_RETURN, 13);
  ASSERT_TRUE(start_screen(screen, &kit, &settings, ""));
  EXPECT_STREQ(settings.host, "198.51.100.20");
  EXPECT_EQ(settings.port, 3700);
  EXPECT_STREQ(settings.name, "anna");
  EXPECT_EQ(settings.colour, 7);
}

// The list with a long name and address, drawn without one text over
// another; the listener's port is blanked out of the header before the
// comparison (it differs from run to run).
TEST_F(Start, TheScreenWithAListKeepsEveryTextInItsPlace) {
  http_listener list(
      "HTTP/1.0 200 OK\r\n\r\n"
      "192.0.2.10 3600 4 first server\n"
      "race-server-with-a-long-name.example.org 3700 31 "
      "a server whose name is far longer than its column\n");
  setenv("RALLOX_LIST_HOST", list.host().c_str(), 1);
  push_key(SDLK_ESCAPE, 27);
  EXPECT_FALSE(start_screen(screen, &kit, &settings, ""));
  SDL_Rect header{0, 150, 1024, 20};
  SDL_FillRect(screen, &header, SDL_MapRGB(screen->format, 0, 0, 0));
  print(screen, 120, 150, "Public servers from the list host:  (F5 fetches them again)");
  expect_matches_reference(screen, "start.png");
}

TEST_F(Start, F5FetchesTheListAgain) {
  http_listener list("HTTP/1.0 200 OK\r\n\r\n192.0.2.10 3600 4 first server\n");
  setenv("RALLOX_LIST_HOST", list.host().c_str(), 1);
  push_key(SDLK_F5, 0);
  type_field("1", 1);
  push_key(SDLK_RETURN, 13);
  push_key(SDLK_RETURN, 13);
  ASSERT_TRUE(start_screen(screen, &kit, &settings, ""));
  EXPECT_EQ(list.requests(), 2);
  EXPECT_STREQ(settings.host, "192.0.2.10");
}

TEST_F(Start, AnUnknownHostIsNamedAndOfferedAgain) {
  std::snprintf(settings.host, sizeof settings.host, "no-such-host");
  settings.port = 4000;
  push_key(SDLK_ESCAPE, 27);
  EXPECT_FALSE(start_screen(screen, &kit, &settings, "Unknown host: no-such-host."));
  // The notice over the field, and the field holding host and port.
  auto row_lit = [&](int y, int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      for (int dy = 0; dy < 19; ++dy)
        if (getpixel(screen, x, y + dy) != SDL_MapRGB(screen->format, 0, 0, 0)) return true;
    return false;
  };
  EXPECT_TRUE(row_lit(532, 120, 400));
  EXPECT_TRUE(row_lit(560, 370, 370 + 10 * 17)) << "no-such-host:4000";
  EXPECT_FALSE(row_lit(560, 370 + 10 * 18, 900));
  push_key(SDLK_RETURN, 13);
  push_key(SDLK_RETURN, 13);
  push_key(SDLK_RETURN, 13);
  ASSERT_TRUE(start_screen(screen, &kit, &settings, "Unknown host: no-such-host."));
  EXPECT_STREQ(settings.host, "no-such-host");
  EXPECT_EQ(settings.port, 4000);
}

TEST_F(Start, EscapeLeavesFromAnyField) {
  for (int field = 0; field < 3; ++field) {
    SCOPED_TRACE(field);
    for (int i = 0; i < field; ++i) push_key(SDLK_RETURN, 13);
    push_key(SDLK_ESCAPE, 27);
    EXPECT_FALSE(start_screen(screen, &kit, &settings, ""));
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
  }
}

TEST_F(Start, ControlsOfTheWindowDuringARace) {
  const client_input input = sdl_input();
  struct {
    int sym;  // 0: a request to close the window
    bool quit, toggle, retry, escape, sound, full_screen;
  } cases[] = {
      {0, true, false, false, false, false, false},
      {SDLK_ESCAPE, false, false, false, true, false, false},
      {SDLK_F1, false, true, false, false, false, false},
      {SDLK_RETURN, false, false, true, false, false, false},
      {SDLK_KP_ENTER, false, false, true, false, false, false},
      {SDLK_m, false, false, false, false, true, false},
      {SDLK_F11, false, false, false, false, false, true},
      {SDLK_x, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sym);
    SDL_Event e{};
    if (c.sym == 0) {
      e.type = SDL_QUIT;
      ASSERT_EQ(SDL_PushEvent(&e), 0);
    } else {
      push_key(c.sym, 0);
    }
    client_controls got{};
    input.poll(input.context, &got);
    EXPECT_EQ(got.quit, c.quit);
    EXPECT_EQ(got.toggle_driver, c.toggle);
    EXPECT_EQ(got.retry, c.retry);
    EXPECT_EQ(got.escape, c.escape);
    EXPECT_EQ(got.toggle_sound, c.sound);
    EXPECT_EQ(got.toggle_full_screen, c.full_screen);
    EXPECT_EQ(got.keys, 0);  // nothing held
  }
  // What one poll reported is not reported again.
  client_controls got{};
  push_key(SDLK_F1, 0);
  input.poll(input.context, &got);
  input.poll(input.context, &got);
  EXPECT_FALSE(got.toggle_driver);
}

}  // namespace
