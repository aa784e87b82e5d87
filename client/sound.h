#ifndef RALLOX_CLIENT_SOUND_H
#define RALLOX_CLIENT_SOUND_H

// The client's sounds, made as they play through SDL's audio: an engine
// tone whose pitch follows the car's speed, the countdown's beeps, a short
// noise for a collision and a chime for a lap. Quiet by default; muting
// silences everything at once.
//
// SDL calls sound_mix from its audio thread; every change from the client
// is made under SDL's audio lock, so the two never see half a change.
// Nothing is allocated once the device is open.

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int sound_rate = 22050;  // samples a second, mono, 16 bits
// The engine's pitch: idle_hz standing, hz_per_speed higher per pixel a
// tick of speed (either way).
constexpr double engine_idle_hz = 40;
constexpr double engine_hz_per_speed = 22;
// The engine's tone: its fundamental with this much of its octave.
constexpr double engine_octave_share = 0.3;
// The loudest any sound gets, of the 16-bit range: quiet beside most
// programs.
constexpr double sound_volume = 0.3;

struct sound_state {
  bool open;   // SDL's audio device is playing
  bool muted;  // M: nothing is heard
  // What the client asks for.
  bool engine_on;    // a race (or its countdown) is under way
  double engine_hz;  // the pitch the engine is heading for
  // Sounds under way, in samples still to play.
  int32_t beep_left;
  double beep_hz;
  int32_t beep_length;
  int32_t crash_left;
  int32_t chime_left;
  // The synthesiser.
  double engine_now_hz;  // glides toward engine_hz
  double engine_level;   // fades in and out with engine_on, 0 to 1
  double engine_phase;   // radians
  double beep_phase;
  double chime_phase;
  uint32_t noise;  // the collision's noise generator
  // What was started, for tests.
  uint32_t beeps;
  uint32_t crashes;
  uint32_t chimes;
};

// Fresh state: closed, not muted, nothing playing.
void sound_init(sound_state* s);

// Opens SDL's audio (initialising its subsystem) and starts playing. False
// after writing why to errors; the client then runs without sound.
bool sound_open(sound_state* s, FILE* errors);
void sound_close(sound_state* s);

// The engine: on with its pitch from the car's speed (pixels a tick), or off.
void sound_engine(sound_state* s, bool on, double speed);
// The countdown's beep for each second; the last (the start) is higher.
void sound_beep(sound_state* s, bool start);
void sound_crash(sound_state* s);
void sound_lap(sound_state* s);
void sound_set_muted(sound_state* s, bool muted);

// The engine's pitch for a speed.
double engine_pitch(double speed);

// Writes the next count samples (signed 16-bit, native order); what SDL's
// audio thread calls.
void sound_mix(sound_state* s, int16_t* out, size_t count);

#endif
