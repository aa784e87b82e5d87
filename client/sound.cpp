#include "client/sound.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "core/angle.h"

namespace {

constexpr double two_pi = 2 * pi;
constexpr int buffer_samples = 512;  // about 23 ms a buffer
// Per sample: how fast the engine's pitch follows the speed, and how fast
// it fades in and out.
constexpr double engine_glide = 0.0008;
constexpr double engine_fade = 0.0005;
constexpr double engine_share = 0.45;  // of the volume
constexpr double beep_share = 0.6;
constexpr double crash_share = 0.7;
constexpr double chime_share = 0.5;
constexpr int32_t beep_samples = sound_rate * 12 / 100;        // 120 ms
constexpr int32_t start_beep_samples = sound_rate * 40 / 100;  // 400 ms
constexpr int32_t crash_samples = sound_rate * 15 / 100;
constexpr int32_t chime_samples = sound_rate * 30 / 100;  // two notes
constexpr double beep_hz = 440, start_beep_hz = 880;
constexpr double chime_low_hz = 660, chime_high_hz = 990;
constexpr int32_t edge_samples = sound_rate / 200;  // 5 ms ramps: no clicks

void mix_callback(void* context, Uint8* stream, int bytes) {
  sound_mix(static_cast<sound_state*>(context), reinterpret_cast<int16_t*>(stream),
            static_cast<size_t>(bytes) / sizeof(int16_t));
}

// Changes from the client are made under the audio lock once playing.
struct audio_lock {
  explicit audio_lock(const sound_state* s) : locked(s->open) {
    if (locked) SDL_LockAudio();
  }
  ~audio_lock() {
    if (locked) SDL_UnlockAudio();
  }
  audio_lock(const audio_lock&) = delete;
  audio_lock& operator=(const audio_lock&) = delete;
  bool locked;
};

// A short sound's level: ramps at both ends.
double envelope(int32_t left, int32_t length) {
  const int32_t done = length - left;
  double level = 1;
  if (done < edge_samples) level = static_cast<double>(done) / edge_samples;
  if (left < edge_samples * 4) level *= static_cast<double>(left) / (edge_samples * 4);
  return level;
}

}  // namespace

void sound_init(sound_state* s) {
  *s = sound_state{};
  s->engine_hz = s->engine_now_hz = engine_idle_hz;
  s->noise = 0x12345678u;
}

bool sound_open(sound_state* s, FILE* errors) {
  if (s->open) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
    std::fprintf(errors, "no sound: %s\n", SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = sound_rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = buffer_samples;
  want.callback = mix_callback;
  want.userdata = s;
  // Exactly this format: SDL converts for the device when it must.
  if (SDL_OpenAudio(&want, nullptr) < 0) {
    std::fprintf(errors, "no sound: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  s->open = true;
  SDL_PauseAudio(0);
  return true;
}

void sound_close(sound_state* s) {
  if (!s->open) return;
  SDL_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  s->open = false;
}

double engine_pitch(double speed) {
  return engine_idle_hz + engine_hz_per_speed * std::fabs(speed);
}

void sound_engine(sound_state* s, bool on, double speed) {
  const audio_lock lock(s);
  s->engine_on = on;
  if (on) s->engine_hz = engine_pitch(speed);
}

void sound_beep(sound_state* s, bool start) {
  const audio_lock lock(s);
  s->beep_hz = start ? start_beep_hz : beep_hz;
  s->beep_length = s->beep_left = start ? start_beep_samples : beep_samples;
  s->beep_phase = 0;
  ++s->beeps;
}

void sound_crash(sound_state* s) {
  const audio_lock lock(s);
  s->crash_left = crash_samples;
  ++s->crashes;
}

void sound_lap(sound_state* s) {
  const audio_lock lock(s);
  s->chime_left = chime_samples;
  s->chime_phase = 0;
  ++s->chimes;
}

void sound_set_muted(sound_state* s, bool muted) {
  const audio_lock lock(s);
  s->muted = muted;
}

void sound_mix(sound_state* s, int16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    s->engine_now_hz += (s->engine_hz - s->engine_now_hz) * engine_glide;
    s->engine_level += ((s->engine_on ? 1.0 : 0.0) - s->engine_level) * engine_fade;
    s->engine_phase = std::fmod(s->engine_phase + two_pi * s->engine_now_hz / sound_rate, two_pi);
    // A fundamental with a little of its octave: a hum, with two zero
    // crossings a period, so that its pitch can be measured.
    double v = s->engine_level * engine_share *
               (std::sin(s->engine_phase) + engine_octave_share * std::sin(2 * s->engine_phase)) /
               (1 + engine_octave_share);
    if (s->beep_left > 0) {
      s->beep_phase = std::fmod(s->beep_phase + two_pi * s->beep_hz / sound_rate, two_pi);
      v += beep_share * envelope(s->beep_left, s->beep_length) * std::sin(s->beep_phase);
      --s->beep_left;
    }
    if (s->crash_left > 0) {
      s->noise = s->noise * 1664525u + 1013904223u;
      const double white = static_cast<double>(s->noise >> 8) / (1u << 24) * 2 - 1;
      v += crash_share * envelope(s->crash_left, crash_samples) * white;
      --s->crash_left;
    }
    if (s->chime_left > 0) {
      const double hz = s->chime_left > chime_samples / 2 ? chime_low_hz : chime_high_hz;
      s->chime_phase = std::fmod(s->chime_phase + two_pi * hz / sound_rate, two_pi);
      v += chime_share * envelope(s->chime_left, chime_samples) * std::sin(s->chime_phase);
      --s->chime_left;
    }
    if (s->muted) v = 0;
    double scaled = v * sound_volume * 32767;
    if (scaled > 32767) scaled = 32767;
    if (scaled < -32767) scaled = -32767;
    out[i] = static_cast<int16_t>(scaled);
  }
}
