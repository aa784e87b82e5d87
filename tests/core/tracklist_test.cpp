// The track catalogue: tracks/list.txt written into a fresh directory that
// the test works in, read back with rallox_get_tracks.
#include "core/tracklist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/number.h"
#include "tests/support/memory_stream.h"
#include "tests/support/support.h"

namespace {

// A fresh working directory with an empty tracks/ folder; the test runs
// inside it and is back in its old directory afterwards.
class list_dir {
 public:
  list_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rallox-tracklist-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) std::abort();
    path_ = name.data();
    char old[4096];
    if (!getcwd(old, sizeof old)) std::abort();
    old_ = old;
    if (chdir(path_.c_str()) != 0) std::abort();
    if (mkdir("tracks", 0700) != 0) std::abort();
  }
  ~list_dir() {
    std::remove("tracks/list.txt");
    rmdir("tracks");
    if (chdir(old_.c_str()) != 0) std::abort();
    rmdir(path_.c_str());
  }
  list_dir(const list_dir&) = delete;
  list_dir& operator=(const list_dir&) = delete;

  void write_list(const std::string& text) const {
    FILE* f = std::fopen("tracks/list.txt", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

 private:
  std::string path_;
  std::string old_;
};

// The programs keep their catalogue for good; a test hands it back so that
// the leak checker of the sanitizer build sees every byte accounted for.
void free_ring(track* head) {
  if (!head) return;
  head->prev->next = nullptr;
  for (track* t = head; t;) {
    track* next = t->next;
    for (char* text :
         {t->name, t->info1, t->info2, t->info3, t->image_path, t->function_path, t->info_text})
      std::free(text);
    std::free(t);
    t = next;
  }
}

struct loaded {
  int result = -1;
  track* head = nullptr;
  std::string errors;

  loaded() = default;
  loaded(loaded&& other) noexcept
      : result(other.result), head(other.head), errors(std::move(other.errors)) {
    other.head = nullptr;
  }
  loaded(const loaded&) = delete;
  loaded& operator=(const loaded&) = delete;
  ~loaded() {
    if (result == 1) free_ring(head);
  }
};

loaded load() {
  loaded out;
  out.head = reinterpret_cast<track*>(&out);  // must be overwritten
  // The reasons go to the stream the program hands in, none to stderr.
  test_support::memory_stream errors;
  testing::internal::CaptureStderr();
  out.result = rallox_get_tracks(&out.head, errors.stream);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  out.errors = errors.text();
  return out;
}

loaded load_text(const std::string& text) {
  list_dir dir;
  dir.write_list(text);
  return load();
}

// Ten lines: name, three free lines, four numbers, the text line and an
// empty separator.
std::string entry(const std::string& name, int x = 100, int y = 200, int angle = 90, int value = 3,
                  const std::string& text = "text") {
  return name + "\n" + name + " one\n" + name + " two\n" + name + " three\n" + std::to_string(x) +
         "\n" + std::to_string(y) + "\n" + std::to_string(angle) + "\n" + std::to_string(value) +
         "\n" + text + "\n\n";
}

int ring_size(const track* head) {
  int n = 1;
  for (const track* t = head->next; t != head && n < 100; t = t->next) ++n;
  return n;
}

TEST(TrackList, OneEntryIsARingOfOne) {
  loaded l = load_text(entry("Oval", 120, 340, -45, 7, "a fast one"));
  ASSERT_EQ(l.result, 1);
  ASSERT_NE(l.head, nullptr);
  EXPECT_EQ(l.errors, "");
  const track* t = l.head;
  EXPECT_EQ(t->next, t);
  EXPECT_EQ(t->prev, t);
  EXPECT_STREQ(t->name, "Oval");
  EXPECT_STREQ(t->info1, "Oval one\n");
  EXPECT_STREQ(t->info2, "Oval two\n");
  EXPECT_STREQ(t->info3, "Oval three\n");
  EXPECT_STREQ(t->image_path, "tracks/Oval.png");
  EXPECT_STREQ(t->function_path, "tracks/Oval_function.png");
  EXPECT_EQ(t->start_x, 120);
  EXPECT_EQ(t->start_y, 340);
  EXPECT_EQ(t->start_angle, -45);
  EXPECT_EQ(t->info_value, 7);
  EXPECT_STREQ(t->info_text, "a fast one\n");
}

TEST(TrackList, HeadIsTheLastEntryAndTheRingRunsInFileOrder) {
  loaded l = load_text(entry("P", 1) + entry("Q", 2) + entry("R", 3));
  ASSERT_EQ(l.result, 1);
  ASSERT_NE(l.head, nullptr);
  EXPECT_STREQ(l.head->name, "R");
  EXPECT_EQ(l.head->start_x, 3);

  std::string forward, backward;
  const track* t = l.head;
  for (int i = 0; i < 4; ++i) forward += (t = t->next)->name;
  t = l.head;
  for (int i = 0; i < 3; ++i) backward += (t = t->prev)->name;
  EXPECT_EQ(forward, "PQRP");
  EXPECT_EQ(backward, "QPR");
  for (const track* e = l.head->next; e != l.head; e = e->next) {
    EXPECT_EQ(e->next->prev, e);
    EXPECT_EQ(e->prev->next, e);
  }
}

// The last entry may stop after its text line, with or without newline,
// or after its separator line, with or without newline: same catalogue,
// only the first form leaves the last text without its newline.
TEST(TrackList, FileEndings) {
  const std::string body = entry("P") + entry("Q") + "R\nr1\nr2\nr3\n5\n6\n7\n8\nlast text";
  const struct {
    const char* ending;
    const char* last_text;
    // clang-format off
  } cases[] = {
      {"", "last text"},
      {"\n", "last text\n"},
      {"\n\n", "last text\n"},
      {"\n--", "last text\n"},
      {"\n--\n", "last text\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ending \"" << c.ending << "\"");
    loaded l = load_text(body + c.ending);
    ASSERT_EQ(l.result, 1);
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(ring_size(l.head), 3);
    EXPECT_STREQ(l.head->name, "R");
    EXPECT_STREQ(l.head->next->name, "P");
    EXPECT_EQ(l.head->info_value, 8);
    EXPECT_STREQ(l.head->info_text, c.last_text);
    EXPECT_STREQ(l.head->prev->info_text, "text\n");
    EXPECT_EQ(l.errors, "");
  }
}

TEST(TrackList, NamesKeepAllButTheirNewline) {
  loaded l = load_text(entry("") + entry("Oval  "));
  ASSERT_EQ(l.result, 1);
  ASSERT_NE(l.head, nullptr);
  const track* spaced = l.head;
  const track* empty = l.head->next;
  EXPECT_STREQ(empty->name, "");
  EXPECT_STREQ(empty->image_path, "tracks/.png");
  EXPECT_STREQ(empty->function_path, "tracks/_function.png");
  EXPECT_STREQ(spaced->name, "Oval  ");
  EXPECT_STREQ(spaced->image_path, "tracks/Oval  .png");
  EXPECT_STREQ(spaced->function_path, "tracks/Oval  _function.png");
}

TEST(TrackList, NumberLines) {
  loaded l = load_text("N\na\nb\nc\n  120abc\n-45\nletters\n+3 laps\nt\n\n");
  ASSERT_EQ(l.result, 1);
  ASSERT_NE(l.head, nullptr);
  EXPECT_EQ(l.head->start_x, 120);
  EXPECT_EQ(l.head->start_y, -45);
  EXPECT_EQ(l.head->start_angle, 0);
  EXPECT_EQ(l.head->info_value, 3);
}

TEST(DecimalPrefix, Table) {
  const struct {
    const char* text;
    int32_t value;
    // clang-format off
  } cases[] = {
      {"120", 120},     {"  120abc", 120}, {"\t\n 7", 7}, {"-45", -45}, {"+3", 3},
      {"007", 7},       {"letters", 0},    {"", 0},       {"-", 0},     {"- 5", 0},
      {"0x1F", 0},      {"12 34", 12},     {"3.9", 3},    {"-0", 0},    {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(decimal_prefix(c.text), c.value) << '"' << c.text << '"';
}

// Lines are read 79 characters at a time, newline included; a longer line
// is cut there and its rest becomes the next line of the entry.
TEST(TrackList, EachEntryKnowsTheLineOfItsName) {
  // A line read in two parts counts once; a blank line too many starts the
  // next entry one line early.
  loaded l = load_text(entry("p") + "q\n" + std::string(100, 'i') + "\ni2\ni3\n1\n2\n3\n4\nt\n\n" +
                       "\n" + entry("r"));
  ASSERT_EQ(l.result, 1);
  const track* first = l.head->next;
  EXPECT_EQ(first->list_line, 1);
  EXPECT_EQ(first->next->list_line, 11);
  EXPECT_EQ(first->next->next->list_line, 20);
  EXPECT_EQ(first->next->next->next->list_line, 30);
}

TEST(TrackList, LongLinesAreSplit) {
  const std::string name78(78, 'n');
  const std::string name79(79, 'm');
  const std::string name100(100, 'k');

  {
    loaded l = load_text(name78 + "\ni1\ni2\ni3\n10\n20\n30\n40\ntext\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(l.head->name, name78);
    EXPECT_STREQ(l.head->info1, "i1\n");
    EXPECT_EQ(l.head->start_x, 10);
  }
  {
    // 79 characters fill the buffer: the last is cut like a newline, and
    // the newline left over is the entry's next line.
    loaded l = load_text(name79 + "\ni1\ni2\ni3\n10\n20\n30\n40\ntext\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(ring_size(l.head), 1);
    EXPECT_EQ(l.head->name, std::string(78, 'm'));
    EXPECT_STREQ(l.head->info1, "\n");
    EXPECT_STREQ(l.head->info2, "i1\n");
    EXPECT_STREQ(l.head->info3, "i2\n");
    EXPECT_EQ(l.head->start_x, 0);  // "i3"
    EXPECT_EQ(l.head->start_y, 10);
    EXPECT_EQ(l.head->start_angle, 20);
    EXPECT_EQ(l.head->info_value, 30);
    EXPECT_STREQ(l.head->info_text, "40\n");
  }
  {
    loaded l = load_text(name100 + "\ni1\ni2\ni3\n10\n20\n30\n40\ntext\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(l.head->name, std::string(78, 'k'));
    EXPECT_EQ(l.head->info1, std::string(21, 'k') + "\n");
    EXPECT_EQ(l.head->image_path, "tracks/" + std::string(78, 'k') + ".png");
  }
  {
    // A free line of 100 characters shifts the rest of its entry by one.
    loaded l = load_text("N\n" + name100 + "\ni2\ni3\n10\n20\n30\n40\ntext\n");
    ASSERT_EQ(l.result, 1);
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(ring_size(l.head), 1);
    EXPECT_STREQ(l.head->name, "N");
    EXPECT_EQ(l.head->info1, std::string(79, 'k'));
    EXPECT_EQ(l.head->info2, std::string(21, 'k') + "\n");
    EXPECT_STREQ(l.head->info3, "i2\n");
    EXPECT_EQ(l.head->start_x, 0);
    EXPECT_EQ(l.head->start_y, 10);
    EXPECT_EQ(l.head->start_angle, 20);
    EXPECT_EQ(l.head->info_value, 30);
    EXPECT_STREQ(l.head->info_text, "40\n");
  }
  {
    // 78 characters and the newline fit exactly.
    const std::string text78(78, 't');
    loaded l = load_text("N\n" + text78 + "\ni2\ni3\n10\n20\n30\n40\ntext\n");
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(l.head->info1, text78 + "\n");
    EXPECT_STREQ(l.head->info2, "i2\n");
    EXPECT_EQ(l.head->start_x, 10);
  }
}

TEST(TrackList, FailuresLeaveTheHeadNull) {
  // Each failure's own line, then one naming the list's whole path.
  {
    list_dir dir;
    dir.write_list("");
    loaded l = load();
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.errors,
              "no circuits found !\n" + test_support::track_list_line(".", "no track in it"));
  }
  {
    list_dir dir;  // tracks/ exists, list.txt does not
    loaded l = load();
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.errors, "can't open track list\n" +
                            test_support::track_list_line(".", "No such file or directory"));
  }
  {
    list_dir dir;
    ASSERT_EQ(rmdir("tracks"), 0);
    loaded l = load();
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.errors, "can't open track list\n" +
                            test_support::track_list_line(".", "No such file or directory"));
  }
  {
    list_dir dir;
    dir.write_list("x\n");
    ASSERT_EQ(chmod("tracks/list.txt", 0), 0);
    if (geteuid() != 0) {  // root reads it all the same
      loaded l = load();
      EXPECT_EQ(l.result, 0);
      EXPECT_EQ(l.errors, "can't open track list\n" +
                              test_support::track_list_line(".", "Permission denied"));
    }
  }
}

// The one lookup by name: whole names, or the first bytes of a message's
// name field, walking the ring once from where it is handed in.
TEST(TrackList, FindTrackByName) {
  loaded l = load_text(entry("P") + entry("Q") + entry("QR"));
  ASSERT_EQ(l.result, 1);
  for (const char* name : {"P", "Q", "QR"}) {
    ASSERT_NE(find_track(l.head, name), nullptr) << name;
    EXPECT_STREQ(find_track(l.head, name)->name, name);
    EXPECT_EQ(find_track(l.head->next, name), find_track(l.head, name)) << name;
  }
  EXPECT_STREQ(find_track(l.head, "QRS", 2)->name, "QR");
  EXPECT_STREQ(find_track(l.head, "QRS", 1)->name, "Q");
  EXPECT_EQ(find_track(l.head, "QRS"), nullptr);
  EXPECT_EQ(find_track(l.head, "q"), nullptr);
  EXPECT_EQ(find_track(l.head, "", 0), nullptr);
  EXPECT_EQ(find_track(nullptr, "P"), nullptr);
}

// A list cut inside an entry is malformed; it must still load without
// reading garbage: the missing lines read as empty.
TEST(TrackList, ListCutInsideAnEntry) {
  loaded l = load_text(entry("P") + "Q\nq1\n12\n");
  ASSERT_EQ(l.result, 1);
  ASSERT_NE(l.head, nullptr);
  EXPECT_EQ(ring_size(l.head), 2);
  EXPECT_STREQ(l.head->name, "Q");
  EXPECT_STREQ(l.head->info1, "q1\n");
  EXPECT_STREQ(l.head->info2, "12\n");
  EXPECT_STREQ(l.head->info3, "");
  EXPECT_EQ(l.head->start_x, 0);
  EXPECT_STREQ(l.head->info_text, "");
  EXPECT_STREQ(l.head->function_path, "tracks/Q_function.png");
}

}  // namespace
