#include "tracklist.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "number.h"

namespace {

// Lines are read with room for 79 characters, newline included; a longer
// line spills into the entry's next field.
constexpr int line_capacity = 80;

// Both give null when no memory can be had; the read then fails.
char* copy_text(const char* text) {
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

char* build_path(const char* name, const char* suffix) {
  size_t n = std::strlen("tracks/") + std::strlen(name) + std::strlen(suffix);
  char* path = static_cast<char*>(std::malloc(n + 1));
  if (path) std::snprintf(path, n + 1, "tracks/%s%s", name, suffix);
  return path;
}

// The second line of a failure: the list's whole path, for the folder the
// program was run from, and what is wrong with it.
void say_list_path(const char* what, FILE* errors) {
  char folder[4096];
  if (!getcwd(folder, sizeof folder)) std::snprintf(folder, sizeof folder, ".");
  std::fprintf(errors, "track list %s/tracks/list.txt: %s (run from the game's data folder)\n",
               folder, what);
}

// Gives up the read when memory runs out: the entries read so far are
// abandoned (a program that cannot load its catalogue stops) and the head
// is left null.
int out_of_memory(FILE* f, track** head, FILE* errors) {
  std::fputs("out of memory reading track list\n", errors);
  std::fclose(f);
  *head = nullptr;
  return 0;
}

// Lines of the file read whole so far: a line read in two parts counts once.
int32_t lines_done = 0;

void count_line(const char* buf) {
  const size_t n = std::strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') ++lines_done;
}

// Reads one line into buf; a line missing at the end of the file (a list
// that stops inside an entry) reads as empty.
void read_line(FILE* f, char* buf) {
  if (!std::fgets(buf, line_capacity, f)) buf[0] = '\0';
  count_line(buf);
}

}  // namespace

int rallox_get_tracks(track** head, FILE* errors) {
  *head = nullptr;
  FILE* f = std::fopen("tracks/list.txt", "rt");
  if (!f) {
    const int open_error = errno;
    std::fputs("can't open track list\n", errors);
    say_list_path(std::strerror(open_error), errors);
    return 0;
  }

  char line[line_capacity];
  lines_done = 0;
  while (!std::feof(f)) {
    const int32_t name_line = lines_done + 1;
    if (!std::fgets(line, line_capacity, f)) break;
    count_line(line);

    track* t = static_cast<track*>(std::calloc(1, sizeof(track)));
    if (!t) return out_of_memory(f, head, errors);
    t->list_line = name_line;
    size_t len = std::strlen(line);
    if (len > 0) line[len - 1] = '\0';
    t->name = copy_text(line);

    read_line(f, line);
    t->info1 = copy_text(line);
    read_line(f, line);
    t->info2 = copy_text(line);
    read_line(f, line);
    t->info3 = copy_text(line);

    read_line(f, line);
    t->start_x = decimal_prefix(line);
    read_line(f, line);
    t->start_y = decimal_prefix(line);
    read_line(f, line);
    t->start_angle = decimal_prefix(line);
    read_line(f, line);
    t->info_value = decimal_prefix(line);

    read_line(f, line);
    t->info_text = copy_text(line);

    t->image_path = t->name ? build_path(t->name, ".png") : nullptr;
    t->function_path = t->name ? build_path(t->name, "_function.png") : nullptr;
    if (!t->name || !t->info1 || !t->info2 || !t->info3 || !t->info_text || !t->image_path ||
        !t->function_path)
      return out_of_memory(f, head, errors);

    t->prev = *head;
    if (*head) (*head)->next = t;
    *head = t;

    read_line(f, line);  // separator
  }
  std::fclose(f);

  if (!*head) {
    std::fputs("no circuits found !\n", errors);
    say_list_path("no track in it", errors);
    return 0;
  }

  track* first = *head;
  while (first->prev) first = first->prev;
  first->prev = *head;
  (*head)->next = first;
  return 1;
}

track* find_track(track* ring, const char* name, size_t length) {
  if (ring == nullptr || name == nullptr) return nullptr;
  track* t = ring;
  do {
    if (std::strlen(t->name) == length && std::memcmp(t->name, name, length) == 0) return t;
    t = t->next;
  } while (t != nullptr && t != ring);
  return nullptr;
}

track* find_track(track* ring, const char* name) {
  return name == nullptr ? nullptr : find_track(ring, name, std::strlen(name));
}
