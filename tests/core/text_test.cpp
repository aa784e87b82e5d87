// Bitmap text and line input on a display surface of SDL's dummy video
// driver, with key presses pushed into SDL's event queue.
//
// The fixture font paints every pixel of its sheet with its own position
// (red = column, green = row, opaque), so a drawn cell tells exactly which
// part of the sheet it came from. Its space cell is painted too, so that the
// blanks readstring draws are visible.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/sdl.h"
#include "tests/support/support.h"

namespace {

const int font_w = 160;
const int font_h = 190;
const int screen_w = 320;
const int screen_h = 120;

void write_fixture_font(const test_support::fixture_dir& dir) {
  dir.write_file("sprites/.keep", "");
  SDL_Surface* sheet = test_support::make_surface(font_w, font_h);
  ASSERT_NE(sheet, nullptr);
  for (int y = 0; y < font_h; ++y)
    for (int x = 0; x < font_w; ++x)
      putpixel(sheet, x, y, SDL_MapRGBA(sheet->format, uint8_t(x), uint8_t(y), 200, 255));
  ASSERT_TRUE(test_support::write_png(sheet, dir.file("sprites/font.png")));
  SDL_FreeSurface(sheet);
}

struct rgb {
  int r, g, b;
};

rgb pixel_at(SDL_Surface* s, int x, int y) {
  Uint8 r, g, b;
  SDL_GetRGB(getpixel(s, x, y), s->format, &r, &g, &b);
  return {r, g, b};
}

// True when the 10 x 19 area at (x, y) holds the font cell of code.
bool cell_is(SDL_Surface* s, int x, int y, unsigned char code) {
  const int cx = ((code - 32) % 16) * 10, cy = ((code - 32) / 16) * 19;
  for (int j = 0; j < 19; ++j)
    for (int i = 0; i < 10; ++i) {
      const rgb p = pixel_at(s, x + i, y + j);
      if (p.r != cx + i || p.g != cy + j || p.b != 200) return false;
    }
  return true;
}

int drawn_pixels(SDL_Surface* s) {
  int n = 0;
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) n += getpixel(s, x, y) != 0;
  return n;
}

void clear(SDL_Surface* s) { SDL_FillRect(s, nullptr, 0); }

class Text : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Never left to SDL's choice: without a display it would pick a
    // terminal driver.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // An explicit depth: the dummy driver gives 8 bits for depth 0.
    screen = SDL_SetVideoMode(screen_w, screen_h, 32, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    ASSERT_EQ(screen->format->BytesPerPixel, 4);
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    write_fixture_font(dir);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    clear(screen);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }
  }
  void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

  static SDL_Surface* screen;
  test_support::fixture_dir dir;
};

SDL_Surface* Text::screen = nullptr;

TEST_F(Text, GlyphCellsFollowThePen) {
  print(screen, 100, 50, "A");
  EXPECT_TRUE(cell_is(screen, 100, 50, 'A'));
  // Code 65: column (33 mod 16) x 10, row (33 / 16) x 19.
  EXPECT_EQ(pixel_at(screen, 100, 50).r, 10);
  EXPECT_EQ(pixel_at(screen, 100, 50).g, 38);
  print(screen, 110, 50, "B");
  EXPECT_TRUE(cell_is(screen, 110, 50, 'B'));
  EXPECT_EQ(pixel_at(screen, 110, 50).r, 20);
  EXPECT_EQ(drawn_pixels(screen), 2 * 10 * 19);

  // One call moves the pen 10 pixels per byte, the first and last cells too.
  clear(screen);
  print(screen, 3, 7, " A\x5f\xbf");
  EXPECT_TRUE(cell_is(screen, 3, 7, ' '));
  EXPECT_TRUE(cell_is(screen, 13, 7, 'A'));
  EXPECT_TRUE(cell_is(screen, 23, 7, '_'));
  EXPECT_TRUE(cell_is(screen, 33, 7, 191));
  EXPECT_EQ(drawn_pixels(screen), 4 * 10 * 19);
}

TEST_F(Text, BytesWithoutACellDrawNothingButMoveThePen) {
  print(screen, 0, 0,
        "\x1f"
        "A\xc0\xff"
        "B");
  EXPECT_TRUE(cell_is(screen, 10, 0, 'A'));
  EXPECT_TRUE(cell_is(screen, 40, 0, 'B'));
  EXPECT_EQ(drawn_pixels(screen), 2 * 10 * 19);
}

TEST_F(Text, CellsAreClippedAtTheSurfaceEdge) {
  print(screen, screen_w - 5, screen_h - 4, "AB");
  EXPECT_EQ(drawn_pixels(screen), 5 * 4);
  EXPECT_EQ(pixel_at(screen, screen_w - 5, screen_h - 4).r, 10);
}

TEST_F(Text, EmptyTextDrawsNothingAndLoadsTheFont) {
  testing::internal::CaptureStderr();
  print(screen, 0, 0, "");
  EXPECT_EQ(drawn_pixels(screen), 0);
  // Loaded by that call: it draws after the file has gone.
  ASSERT_EQ(std::remove(dir.file("sprites/font.png").c_str()), 0);
  print(screen, 0, 0, "A");
  EXPECT_TRUE(cell_is(screen, 0, 0, 'A'));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Run in a fresh process: in this one the font may already be loaded.
TEST(TextFont, MissingFontIsReportedAtEveryCallUntilItLoads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool ok = [] {
          test_support::fixture_dir empty;
          SDL_Surface* s = test_support::make_surface(100, 40);
          if (chdir(empty.path().c_str()) != 0) return false;
          print(s, 0, 0, "A");
          print(s, 0, 0, "");
          const bool blank = drawn_pixels(s) == 0;
          write_fixture_font(empty);
          print(s, 20, 10, "A");
          const bool drawn = cell_is(s, 20, 10, 'A');
          print(s, 20, 10, "B");
          SDL_FreeSurface(s);
          return chdir("/") == 0 && blank && drawn;
        }();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^could not load font file\ncould not load font file\n$");
}

// One key press as SDL reports it: key code and 16-bit Unicode value.
struct key {
  int sym;
  int unicode;
};

void push_key(key k) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = static_cast<SDLKey>(k.sym);
  e.key.keysym.unicode = static_cast<Uint16>(k.unicode);
  ASSERT_EQ(SDL_PushEvent(&e), 0);
}

void push_other(Uint8 type) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_KEYUP) {
    e.key.keysym.sym = SDLK_a;
    e.key.keysym.unicode = 'u';
  }
  ASSERT_EQ(SDL_PushEvent(&e), 0);
}

std::vector<key> typed(const char* text) {
  std::vector<key> keys;
  for (const char* p = text; *p; ++p) keys.push_back({*p, *p});
  return keys;
}

const key return_key{SDLK_RETURN, 13};
const key escape_key{SDLK_ESCAPE, 27};
const key backspace_key{SDLK_BACKSPACE, 8};

struct edit_case {
  const char* what;
  const char* initial;
  unsigned max;
  std::vector<key> keys;  // the key that ends input comes last
  int returned;
  const char* text;
};

TEST_F(Text, ReadstringEditsTheText) {
  const std::vector<edit_case> cases = {
      {"typing", "", 10, typed("ab"), 13, "ab"},
      {"the caller's text is kept and edited", "xy", 10, {backspace_key, {'z', 'z'}}, 13, "xz"},
      {"backspace on the empty text", "", 10, {backspace_key, backspace_key, {'q', 'q'}}, 13, "q"},
      {"the length limit", "", 3, typed("abcd"), 13, "abc"},
      {"backspace frees a place", "abc", 3, {{'d', 'd'}, backspace_key, {'e', 'e'}}, 13, "abe"},
      {"full from the start", "abcd", 2, typed("e"), 13, "abcd"},
      {"128 and more ignored", "", 10, {{'e', 0xe9}, {'x', 0x20ac}, {'a', 'a'}}, 13, "a"},
      {"control characters appended", "", 10, {{'a', 1}, {SDLK_TAB, 9}}, 13, "\x01\t"},
      {"no character", "a", 10, {{SDLK_LEFT, 0}, {SDLK_F1, 0}}, 13, "a"},
      {"shift keys do nothing", "", 10, {{SDLK_LSHIFT, 'S'}, {SDLK_RSHIFT, 'S'}}, 13, ""},
      // The key code decides, not the character.
      {"character 13 under another key", "", 10, {{'m', 13}, {SDLK_KP_ENTER, 13}}, 13, "\r\r"},
      {"character 27 under another key", "", 10, {{'[', 27}}, 13, "\x1b"},
      {"character 8 under another key", "ab", 10, {{'h', 8}}, 13, "ab\b"},
      {"backspace whatever its character", "ab", 10, {{SDLK_BACKSPACE, 'x'}}, 13, "a"},
      {"return without a character", "ab", 10, {}, 13, "ab"},
      {"escape keeps the text", "ab", 10, {{'c', 'c'}, backspace_key, backspace_key}, 27, "a"},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[16];
    std::strcpy(buffer, c.initial);
    for (const key& k : c.keys) push_key(k);
    push_key(c.returned == 27 ? escape_key : key{SDLK_RETURN, 0});
    push_key({'z', 'z'});  // stays in the queue
    EXPECT_EQ(readstring(screen, 20, 30, buffer, c.max), c.returned);
    EXPECT_STREQ(buffer, c.text);
    SDL_Event e;
    ASSERT_EQ(SDL_PollEvent(&e), 1) << "the key after the last one was taken";
    EXPECT_EQ(e.key.keysym.sym, 'z');
    while (SDL_PollEvent(&e)) {
    }
  }
}

TEST_F(Text, NothingIsDrawnWhileEventsWait) {
  char buffer[16] = "abc";
  for (const key& k : typed("def")) push_key(k);
  push_key(return_key);
  EXPECT_EQ(readstring(screen, 20, 30, buffer, 15), 13);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(drawn_pixels(screen), 0);
}

TEST_F(Text, BackspaceBlanksTheRemovedCellAndTheCursor) {
  char buffer[16] = "abc";
  push_key(backspace_key);
  push_key(return_key);
  EXPECT_EQ(readstring(screen, 20, 30, buffer, 15), 13);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_TRUE(cell_is(screen, 40, 30, ' '));
  EXPECT_TRUE(cell_is(screen, 50, 30, ' '));
  EXPECT_EQ(drawn_pixels(screen), 2 * 10 * 19);

  // On the empty text nothing is drawn.
  clear(screen);
  buffer[0] = '\0';
  push_key(backspace_key);
  push_key(return_key);
  EXPECT_EQ(readstring(screen, 20, 30, buffer, 15), 13);
  EXPECT_EQ(drawn_pixels(screen), 0);
}

TEST_F(Text, QuitRequestsAndOtherEventsDoNotEndInput) {
  char buffer[16] = "";
  push_other(SDL_QUIT);
  push_other(SDL_KEYUP);
  push_other(SDL_MOUSEMOTION);
  push_other(SDL_ACTIVEEVENT);
  push_key({'a', 'a'});
  push_other(SDL_QUIT);
  push_key(return_key);
  EXPECT_EQ(readstring(screen, 0, 0, buffer, 15), 13);
  EXPECT_STREQ(buffer, "a");
}

TEST_F(Text, TextAndCursorAreShownOnceTheQueueIsEmpty) {
  char buffer[16] = "hi";
  push_key({'j', 'j'});
  // The end of input arrives later, from another thread, while readstring
  // waits on an empty queue.
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    push_key(return_key);
  });
  EXPECT_EQ(readstring(screen, 20, 30, buffer, 15), 13);
  later.join();
  EXPECT_STREQ(buffer, "hij");
  EXPECT_TRUE(cell_is(screen, 20, 30, 'h'));
  EXPECT_TRUE(cell_is(screen, 30, 30, 'i'));
  EXPECT_TRUE(cell_is(screen, 40, 30, 'j'));
  EXPECT_TRUE(cell_is(screen, 50, 30, '_'));
  EXPECT_EQ(drawn_pixels(screen), 4 * 10 * 19);
  // Unicode translation stays on.
  EXPECT_EQ(SDL_EnableUNICODE(-1), 1);
}

}  // namespace
