#include "tests/server/harness.h"

#include <cstdlib>
#include <cstring>

#include "tests/support/support.h"

IPaddress address_of(uint16_t port, uint32_t host) { return test_support::ip_address(port, host); }

std::string connect_bytes(const std::string& name, uint16_t color) {
  uint8_t buf[packet_capacity];
  size_t n = build_connect(buf, sizeof buf, name.c_str(), color);
  return std::string(reinterpret_cast<char*>(buf), n);
}

// BYTES drops the literal's implicit zero, so the written one is what ends the name: 11 bytes in
// all.
std::string disconnect_bytes() { return BYTES("disconnect\0"); }

std::string keys_bytes(int32_t first_tick, int32_t x, int32_t y, const std::string& keys) {
  uint8_t buf[packet_capacity];
  size_t n = build_keys(buf, sizeof buf, static_cast<uint32_t>(first_tick), x, y, keys.data(),
                        keys.size());
  return std::string(reinterpret_cast<char*>(buf), n);
}

namespace {

char* copy(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

}  // namespace

memory_server::memory_server(std::vector<std::string> names, std::vector<std::string> map_paths) {
  init_server_state(&s);
  s.packet = SDLNet_AllocPacket(static_cast<int>(packet_capacity));
  net.add_server(&s, address_of(3600));
  net.on_send = [this](const IPaddress&, const IPaddress& to, const uint8_t* data, size_t length) {
    sent.push_back(datagram{std::string(reinterpret_cast<const char*>(data), length), to});
  };
  s.stop = &stop_flag;
  s.log = open_memstream(&log_buffer, &log_size);
  s.errors = open_memstream(&errors_buffer, &errors_size);
  s.server_name = "test";
  s.nb_laps = 3;
  s.network_speed = 1;
  s.join_spread = 0;  // joins at the server tick; tests of the spread set it
  for (size_t i = 0; i < names.size(); ++i) {
    track* t = static_cast<track*>(std::calloc(1, sizeof(track)));
    t->name = copy(names[i]);
    t->function_path = copy(i < map_paths.size() ? map_paths[i] : "tracks/" + names[i] + ".png");
    t->image_path = copy("");
    t->start_x = test_support::drag_strip::start_x;
    t->start_y = test_support::drag_strip::start_y;
    t->start_angle = test_support::drag_strip::start_angle;
    tracks.push_back(t);
  }
  test_support::link_track_ring(tracks);
  s.tracklist = tracks.empty() ? nullptr : tracks[0];
  if (map_paths.empty()) {
    strip = test_support::make_drag_strip_map();
    s.fun = strip;
    s.stage = server_racing;
  }
}

memory_server::~memory_server() {
  end_heartbeat(&s);  // a worker still under way keeps its own share
  if (s.fun && s.fun != strip) SDL_FreeSurface(s.fun);
  if (strip) SDL_FreeSurface(strip);
  SDLNet_FreePacket(s.packet);
  std::fclose(s.log);
  std::fclose(s.errors);
  std::free(log_buffer);
  std::free(errors_buffer);
  for (track* t : tracks) {
    std::free(t->name);
    std::free(t->function_path);
    std::free(t->image_path);
    std::free(t);
  }
}

void memory_server::queue(const std::string& bytes, const IPaddress& from) {
  net.inject(from, address_of(3600), bytes);
}

void memory_server::feed(const std::string& bytes, const IPaddress& from) {
  // Older due entries are handled before this one. A front entry for a later tick ends the loop
  // and leaves the rest queued.
  queue(bytes, from);
  while (receive_packet(&s) > 0) handle_datagram(&s);
}

int memory_server::join(const std::string& name, uint16_t color, uint16_t port) {
  const IPaddress a = address_of(port);
  feed(connect_bytes(name, color), a);
  // Gives -1 if the server took no slot for this address.
  return lookup(&s, a);
}

void memory_server::step() {
  const uint64_t now = s.now_ms;
  const uint64_t due = server_step(&s, now);
  if (due > now) {
    sleeps.push_back(static_cast<uint32_t>(due - now));
    if (sleeps.size() == stop_at_sleep) stop_flag = 1;
  }
  s.now_ms = due;
}

int memory_server::run_race() {
  do {
    step();
  } while (s.stage != server_race_start && s.stage != server_over);
  return s.status;
}

int memory_server::run_cycle() {
  while (s.stage != server_over) step();
  return s.status;
}

void memory_server::pass_ticks(int32_t n) {
  s.tick = ticks_after(s.tick, -n);
  s.now_ms += static_cast<uint64_t>(n) * tick_delay_ms;
}

bool memory_server::tick() {
  const bool over = race_tick(&s);
  s.now_ms += tick_delay_ms;
  return over;
}

std::string memory_server::log() {
  std::fflush(s.log);
  return std::string(log_buffer, log_size);
}

std::string memory_server::errors() {
  std::fflush(s.errors);
  return std::string(errors_buffer, errors_size);
}

std::vector<datagram> memory_server::take_sent(const std::string& name) {
  std::vector<datagram> out;
  for (const datagram& d : sent) {
    // The extra byte compared is the zero after the name, so "key" does not pick up a "keys"
    // datagram.
    if (name.empty() || d.bytes.compare(0, name.size() + 1, name.c_str(), name.size() + 1) == 0) {
      out.push_back(d);
    }
  }
  sent.clear();
  return out;
}

car replay_from_start(const std::string& keys, SDL_Surface* fun) {
  car c{};
  c.x = test_support::drag_strip::start_x;
  c.y = test_support::drag_strip::start_y;
  c.w = c.h = car_size;
  c.angle = start_angle_radians(test_support::drag_strip::start_angle);
  for (char k : keys) move_car(&c, key_value(k), fun);
  return c;
}
