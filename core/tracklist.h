#ifndef RALLOX_CORE_TRACKLIST_H
#define RALLOX_CORE_TRACKLIST_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One entry of the track catalogue read from tracks/list.txt.
struct track {
  char* name;   // first line without its last character
  char* info1;  // kept as read, newline included
  char* info2;
  char* info3;
  char* image_path;     // "tracks/%s.png"
  char* function_path;  // "tracks/%s_function.png"
  int32_t start_x;
  int32_t start_y;
  int32_t start_angle;  // degrees
  int32_t info_value;
  char* info_text;
  track* prev;
  track* next;
  int32_t list_line;  // line of tracks/list.txt that holds the name, from 1
};

// Reads tracks/list.txt (relative to the working directory) into a circular
// ring. Returns 1 with *head on the entry read last, or 0 with *head null
// after writing the reason to errors, the program's stream of failure lines
// (also when memory runs out). The ring is never freed.
int rallox_get_tracks(track** head, FILE* errors = stderr);

// The entry of the ring named name (its first length bytes, which hold no
// zero), walking from ring on; null when there is none or no ring.
track* find_track(track* ring, const char* name, size_t length);
// The same for a zero-ended name.
track* find_track(track* ring, const char* name);

#endif
