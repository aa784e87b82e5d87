// The client's sounds: the synthesiser's samples counted directly, and the
// samples SDL's file-writing audio driver ("disk") wrote while the engine
// followed the car, measured with sox.
#include "client/sound.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

// Zero crossings upward a second, over the samples.
double crossings_hz(const std::vector<int16_t>& samples) {
  int up = 0;
  for (size_t i = 1; i < samples.size(); ++i) up += samples[i - 1] < 0 && samples[i] >= 0;
  return up * static_cast<double>(sound_rate) / static_cast<double>(samples.size());
}

std::vector<int16_t> mix(sound_state* s, double seconds) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * sound_rate));
  sound_mix(s, out.data(), out.size());
  return out;
}

int peak(const std::vector<int16_t>& samples) {
  int most = 0;
  for (int16_t v : samples) most = std::max(most, std::abs(static_cast<int>(v)));
  return most;
}

TEST(Sound, TheEnginesPitchFollowsTheSpeed) {
  sound_state s;
  sound_init(&s);
  double last = 0;
  for (double speed : {0.0, 1.0, 3.0, -2.0, 6.5}) {
    SCOPED_TRACE(speed);
    sound_engine(&s, true, speed);
    mix(&s, 0.5);  // the glide settles
    const std::vector<int16_t> heard = mix(&s, 1.0);
    const double hz = crossings_hz(heard);
    EXPECT_NEAR(hz, engine_pitch(speed), 2.0);
    if (speed != -2.0) {
      EXPECT_GT(hz, last);
    }
    last = hz;
    // Quiet: well under the 16-bit range.
    EXPECT_LT(peak(heard), 32767 * sound_volume);
    EXPECT_GT(peak(heard), 1000);
  }
  EXPECT_DOUBLE_EQ(engine_pitch(-2.0), engine_pitch(2.0));
}

TEST(Sound, MutedIsSilentAndTheShortSoundsPlayOnce) {
  sound_state s;
  sound_init(&s);
  sound_engine(&s, true, 4);
  mix(&s, 0.5);
  sound_set_muted(&s, true);
  sound_beep(&s, false);
  sound_crash(&s);
  EXPECT_EQ(peak(mix(&s, 0.5)), 0);
  sound_set_muted(&s, false);
  // The engine off fades out; each short sound plays once and ends.
  sound_engine(&s, false, 0);
  mix(&s, 2.0);
  EXPECT_LT(peak(mix(&s, 0.2)), 10);
  for (void (*start)(sound_state*) :
       {+[](sound_state* t) { sound_beep(t, false); }, +[](sound_state* t) { sound_beep(t, true); },
        sound_crash, sound_lap}) {
    start(&s);
    EXPECT_GT(peak(mix(&s, 0.1)), 2000);
    mix(&s, 0.5);
    EXPECT_EQ(peak(mix(&s, 0.1)), 0);
  }
  EXPECT_EQ(s.beeps, 3u);
  EXPECT_EQ(s.crashes, 2u);
  EXPECT_EQ(s.chimes, 1u);
}

long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// sox's statistics of samples [from, to) of the raw file: the line named.
double sox_stat(const std::string& path, long from, long to, const std::string& name) {
  test_support::child_process sox;
  const std::vector<std::string> args = {"/usr/bin/sox",
                                         "-t",
                                         "raw",
                                         "-r",
                                         std::to_string(sound_rate),
                                         "-e",
                                         "signed-integer",
                                         "-b",
                                         "16",
                                         "-c",
                                         "1",
                                         path,
                                         "-n",
                                         "trim",
                                         std::to_string(from) + "s",
                                         std::to_string(to - from) + "s",
                                         "stat"};
  EXPECT_TRUE(sox.start(args[0], args, "/"));
  EXPECT_EQ(sox.wait_exit(10000), 0) << sox.err();
  const std::string& text = sox.err();
  const size_t at = text.find(name);
  if (at == std::string::npos) {
    ADD_FAILURE() << name << " not in: " << text;
    return -1;
  }
  return std::atof(text.c_str() + text.find(':', at) + 1);
}

TEST(Sound, TheDiskDriverWritesAPitchThatRisesWithSpeedAndSilenceWhenMuted) {
  test_support::fixture_dir dir;
  const std::string path = dir.file("sound.raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "20", 1);
  ASSERT_EQ(SDL_Init(0), 0);
  static sound_state s;  // played from SDL's audio thread
  sound_init(&s);
  ASSERT_TRUE(sound_open(&s, stderr));
  sound_engine(&s, true, 1);
  SDL_Delay(1000);
  const long slow_end = file_size(path) / 2;
  sound_engine(&s, true, 6);
  SDL_Delay(1000);
  const long fast_end = file_size(path) / 2;
  sound_set_muted(&s, true);
  SDL_Delay(600);
  const long muted_end = file_size(path) / 2;
  sound_close(&s);
  SDL_Quit();
  ASSERT_GT(slow_end, 4000);
  ASSERT_GT(fast_end - slow_end, 4000);
  ASSERT_GT(muted_end - fast_end, 4000);

  // The second half of each stretch, where the glide has settled; the muted
  // one after the buffers that were already made.
  // sox's rough frequency weighs the tone's parts by their power: the
  // octave in the engine's tone raises it by this factor over the pitch.
  const double o = engine_octave_share;
  const double weighted = std::sqrt((1 + 4 * o * o) / (1 + o * o));
  const double slow = sox_stat(path, slow_end / 2, slow_end, "Rough   frequency");
  const double fast = sox_stat(path, (slow_end + fast_end) / 2, fast_end, "Rough   frequency");
  EXPECT_NEAR(slow, engine_pitch(1) * weighted, 3);
  EXPECT_NEAR(fast, engine_pitch(6) * weighted, 3);
  EXPECT_GT(fast, slow * 2);
  EXPECT_EQ(sox_stat(path, fast_end + 4096, muted_end, "Maximum amplitude"), 0.0);
  EXPECT_GT(sox_stat(path, slow_end / 2, slow_end, "Maximum amplitude"), 0.05);
}

}  // namespace
