// The race passes of the player: the key log and its confirmations, the
// pacing they set, the adoption of a "collision", the cadence of "keys",
// the time-out, failed sends, and the messages that end a race or are
// dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/player/fixture.h"

namespace {

using test_support::bytes;
using test_support::collision_datagram;
using test_support::finish_datagram;
using test_support::ip_address;
using test_support::positions_datagram;
using test_support::text_datagram;
using test_support::track_datagram;

using PlayerRace = PlayerTest;

TEST_F(PlayerRace, TheFirstPassPlacesTheCarAndSendsOneKeyFromTheRaceTick) {
  begin_race(1234);
  EXPECT_EQ(p.race.c.x, 500.0f);
  EXPECT_EQ(p.race.c.old_y, 400.0f);
  EXPECT_EQ(p.race.c.angle, start_angle_radians(90));
  EXPECT_EQ(p.race.c.w, 30);
  EXPECT_EQ(p.race.c.h, 30);
  passes(1);
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.sent[0].size(), keys_size(1));
  const keys_message k = world.last_keys();
  EXPECT_EQ(k.first_tick, 1234u);
  EXPECT_EQ(std::string(k.keys, k.key_count), "I");
  EXPECT_EQ(k.x, 500);
  EXPECT_EQ(k.y, truncate_coordinate(p.race.c.y));
  EXPECT_EQ(world.pauses, std::vector<uint32_t>{7});
  end_race();
}

TEST_F(PlayerRace, PositionIsTruncatedNotRounded) {
  begin_race(0);
  // Heading straight up, x barely moves: 12.9 stays about 12.9.
  p.race.c.x = 12.9f;
  p.race.c.angle = 1.5707963267948966f;
  passes(1);
  end_race();
  ASSERT_GT(p.race.c.x, 12.5f);
  ASSERT_LT(p.race.c.x, 13.0f);
  EXPECT_EQ(world.last_keys().x, 12);
}

TEST_F(PlayerRace, ConfirmationsTrimTheLog) {
  keys.script = {KEY_ACCEL, KEY_LEFT, KEY_RIGHT, KEY_BRAKE, 0, KEY_ACCEL | KEY_LEFT};
  begin_race(100);
  passes(5);
  const std::string before = log();
  ASSERT_EQ(before.size(), 5u);
  // In the sixth pass the server confirms 3 ticks: 6 logged, 3 left.
  world.deliver(positions_datagram(103, 103));
  passes(1);
  EXPECT_EQ(p.race.first_tick, 103u);
  EXPECT_EQ(log().substr(0, 2), before.substr(3));
  EXPECT_EQ(log().size(), 3u);
  keys_message k = world.last_keys();
  EXPECT_EQ(k.first_tick, 103u);
  EXPECT_EQ(std::string(k.keys, k.key_count), log());

  // Nothing new confirmed: no change at all.
  world.deliver(positions_datagram(200, 103));
  world.deliver(positions_datagram(200, 90));
  passes(1);
  EXPECT_EQ(p.race.first_tick, 103u);
  EXPECT_EQ(log().size(), 4u);
  EXPECT_EQ(world.pauses.back(), 7u);

  // More confirmed than logged: the log empties, nothing is sent.
  const size_t sent = world.sent.size();
  world.deliver(positions_datagram(400, 400));
  passes(1);
  EXPECT_EQ(p.race.first_tick, 400u);
  EXPECT_EQ(p.race.key_count, 0u);
  EXPECT_EQ(world.sent.size(), sent);
  passes(1);
  EXPECT_EQ(world.last_keys().first_tick, 400u);
  EXPECT_EQ(world.last_keys().key_count, 1u);
  end_race();
}

TEST_F(PlayerRace, PacingFollowsConfirmations) {
  struct pacing_case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // server tick, confirmed
    uint32_t pause;
  };
  const std::vector<pacing_case> cases = {
      {"none", {}, 7},
      {"in step", {{1005, 1002}}, 7},
      {"5 ahead is still in step", {{1000, 1005}}, 7},
      {"ahead", {{1000, 1006}}, 14},
      {"ahead twice", {{1000, 1006}, {1000, 1008}}, 21},
      {"ahead, then old news", {{1000, 1006}, {1000, 1006}}, 14},
      {"5 behind is still in step", {{1007, 1002}}, 7},
      {"behind", {{1008, 1002}}, 0},
      {"behind twice stays 0", {{1008, 1002}, {1009, 1003}}, 0},
      {"behind, then ahead", {{1008, 1002}, {1000, 1006}}, 7},
      {"old news only", {{2000, 1000}}, 7},
  };
  for (const pacing_case& c : cases) {
    SCOPED_TRACE(c.what);
    world.pauses.clear();
    begin_race(1000);
    passes(9);
    for (const auto& pos : c.positions) world.deliver(positions_datagram(pos.first, pos.second));
    passes(1);
    EXPECT_EQ(world.pauses.back(), c.pause);
    // The pace is set for one pass only.
    passes(1);
    EXPECT_EQ(world.pauses.back(), 7u);
    end_race();
  }
}

TEST_F(PlayerRace, CollisionResetsCarAndLog) {
  begin_race(50);
  passes(4);
  p.race.c.laps = 2;
  p.race.c.sector = 9;
  const size_t sent = world.sent.size();
  // x 300.5, y 200.25, speed -1.5, angle 3 as offset fixed-point.
  world.deliver(collision_datagram(77, offset_fixed_point(300.5f), offset_fixed_point(200.25f),
                                   offset_fixed_point(-1.5f), offset_fixed_point(3.0f)));
  passes(1);
  EXPECT_EQ(p.race.key_count, 0u);
  EXPECT_EQ(p.race.first_tick, 77u);
  EXPECT_EQ(p.race.c.x, 300.5f);
  EXPECT_EQ(p.race.c.y, 200.25f);
  EXPECT_EQ(p.race.c.speed, -1.5f);
  EXPECT_EQ(p.race.c.angle, 3.0f);
  EXPECT_EQ(p.race.c.laps, 2);
  EXPECT_EQ(p.race.c.sector, 9);
  EXPECT_EQ(world.sent.size(), sent);  // nothing to send
  EXPECT_EQ(world.pauses.back(), 7u);

  passes(1);
  const keys_message k = world.last_keys();
  EXPECT_EQ(k.first_tick, 77u);
  EXPECT_EQ(k.key_count, 1u);
  // The next pass drives on from where the collision put the car.
  EXPECT_EQ(keys.cars_seen.back().x, 300.5f);
  EXPECT_EQ(keys.cars_seen.back().y, 200.25f);
  end_race();
}

TEST_F(PlayerRace, CollisionOffTheMapIsSafe) {
  begin_race(0);
  world.deliver(collision_datagram(5, offset_fixed_point(5000.0f), offset_fixed_point(-90.0f),
                                   offset_fixed_point(2.0f), offset_fixed_point(1.0f)));
  passes(3);
  EXPECT_EQ(p.race.first_tick, 5u);
  end_race();
}

TEST_F(PlayerRace, SendCadenceFollowsNetworkSpeed) {
  for (int32_t speed : {1, 10}) {
    SCOPED_TRACE(speed);
    world.sent.clear();
    p.network_speed = speed;
    begin_race(0);
    std::vector<size_t> sent_counts;
    for (int i = 0; i < 25; ++i) {
      const size_t before = world.sent.size();
      passes(1);
      if (world.sent.size() > before) sent_counts.push_back(world.last_keys().key_count);
    }
    end_race();
    if (speed == 1) {
      ASSERT_EQ(sent_counts.size(), 25u);
      EXPECT_EQ(sent_counts.back(), 25u);
    } else {
      EXPECT_EQ(sent_counts, (std::vector<size_t>{1, 11, 21}));
    }
  }
}

TEST_F(PlayerRace, UnconfirmedFor501TicksTimesOut) {
  begin_race(0);
  passes(501);
  // The 501st key went out and the pass still paused; the next step ends
  // the race and goes on with the wait.
  EXPECT_EQ(world.pauses.size(), 501u);
  EXPECT_EQ(world.last_keys().key_count, 501u);
  world.step();
  EXPECT_EQ(err.text(), "timeout !\n");
  EXPECT_EQ(p.stage, player_waiting);
  EXPECT_EQ(p.race.fun, nullptr);
  EXPECT_EQ(world.pauses.size(), 502u);
  EXPECT_EQ(world.pauses.back(), 7u);
  EXPECT_EQ(world.packet_name(), "keys");
  EXPECT_EQ(world.sent.size(), 501u);
}

TEST_F(PlayerRace, AnyOtherMessageEndsTheRace) {
  // The pass that meets the message sends nothing and has no pause of its
  // own: the step goes on with the pause after "finish", or with the rest of
  // the wait pass that started the race.
  struct end_case {
    const char* what;
    bytes datagram;
    player_stage then;
    uint32_t pause;
    message_kind kind;
  };
  const std::vector<end_case> cases = {
      {"finish", finish_datagram(), player_finish_pause, 5000, message_finish},
      {"disconnected", text_datagram("disconnected", 13), player_waiting, 7, message_disconnected},
      {"track", track_datagram("first", 1, 9, 1), player_waiting, 7, message_track},
      // The race's tick, another track: a new race, not a copy.
      {"track of another at the tick", track_datagram("third", 0, 0, 1), player_waiting, 7,
       message_track},
      {"unknown name", text_datagram("hello", 6), player_waiting, 7, message_unknown},
      {"no name at all", text_datagram("positions", 9), player_waiting, 7, message_unknown},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.what);
    world.sent.clear();
    world.pauses.clear();
    begin_race(0);
    passes(2);
    world.deliver(c.datagram);
    world.deliver(positions_datagram(1, 1));
    message_kind kind = message_connect;
    EXPECT_EQ(player_race_pass(&p, &kind), race_ended_by_message);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(bytes(world.packet.data, world.packet.data + world.packet.len), c.datagram);
    EXPECT_EQ(world.sent.size(), 2u);  // that pass sent nothing
    EXPECT_EQ(world.waiting(), 1u);    // the rest waits in the socket
    end_race();

    begin_race(0);
    passes(2);
    world.drop_waiting();
    world.deliver(c.datagram);
    EXPECT_EQ(player_step(&p), c.pause);
    EXPECT_EQ(p.stage, c.then);
    EXPECT_EQ(p.race.fun, nullptr);  // the map was released
    EXPECT_EQ(p.track_waiting, c.kind == message_track);
    EXPECT_EQ(bytes(world.packet.data, world.packet.data + world.packet.len), c.datagram);
    world.drop_waiting();
    p.track_waiting = false;
    p.stage = player_waiting;
  }
}

// Datagrams that carry nothing usable, and any from an address other than
// the server's (another port, or another host on the server's port), change
// nothing in the race.
TEST_F(PlayerRace, ShortOrForeignDatagramsAreDropped) {
  begin_race(10);
  passes(3);
  bytes short_positions = positions_datagram(12, 12);
  short_positions.resize(17);
  bytes short_collision = collision_datagram(50, 0, 0, 0, 0);
  short_collision.resize(29);
  world.deliver(short_positions);
  world.deliver(short_collision);
  const IPaddress other_host = ip_address(3600, 0x0a000001);
  for (const IPaddress& from : {world.stranger, other_host}) {
    world.deliver(finish_datagram(), from);
    world.deliver(collision_datagram(60, 0, 0, 0, 0), from);
    world.deliver(positions_datagram(13, 13), from);
  }
  passes(1);
  EXPECT_EQ(p.race.first_tick, 10u);
  EXPECT_EQ(p.race.key_count, 4u);
  EXPECT_EQ(world.waiting(), 0u);
  EXPECT_EQ(world.last_keys().key_count, 4u);
  end_race();
}

// A send that fails is a lost datagram: the log is sent again by the next
// pass that sends, as after a loss on the way.
TEST_F(PlayerRace, FailedSendIsALostDatagram) {
  begin_race(0);
  world.refuse_sends(true);
  passes(3);
  world.refuse_sends(false);
  passes(1);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(p.end, player_running);
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.last_keys().first_tick, 0u);
  EXPECT_EQ(world.last_keys().key_count, 4u);
  end_race();
}

// Only sends that keep failing for the race's time-out (more than 500
// passes) end the player, with the send's error line; they win over the
// time-out that the same 501 unconfirmed keys would bring. One send that
// goes through starts the count again.
TEST_F(PlayerRace, SendsFailingForTheTimeOutEndThePlayer) {
  begin_race(0);
  world.refuse_sends(true);
  passes(300);
  world.refuse_sends(false);
  passes(1);
  world.refuse_sends(true);
  world.deliver(positions_datagram(301, 301));  // so that no time-out comes first
  passes(500);
  EXPECT_EQ(p.end, player_running);
  EXPECT_EQ(err.text(), "");
  world.step();
  EXPECT_EQ(err.text().rfind("SDLNet_UDP_Send: ", 0), 0u);
  EXPECT_EQ(p.stage, player_over);
  EXPECT_EQ(p.end, player_send_failed);
  EXPECT_EQ(p.race.fun, nullptr);
  EXPECT_EQ(world.pauses.size(), 801u);  // no pause after the failure
  EXPECT_EQ(world.sent.size(), 1u);
}

// A flood on the player's port, faster than it can read, cannot hold a race
// pass: the pass reads a bounded number of datagrams, sends its keys and
// returns its pause, and the rest wait for the passes after it.
TEST_F(PlayerRace, AFloodCannotHoldARacePass) {
  begin_race(40);
  passes(1);
  const size_t sent = world.sent.size();
  for (int i = 0; i < 3 * max_datagrams_per_pass; ++i)
    world.deliver(text_datagram("junk", 4), world.stranger);
  const size_t flood = world.waiting();
  EXPECT_EQ(world.step(), tick_ms);
  EXPECT_LE(flood - world.waiting(), size_t{max_datagrams_per_pass});
  EXPECT_GT(world.waiting(), 0u);
  EXPECT_EQ(world.sent.size(), sent + 1);  // the pass's "keys"
  EXPECT_EQ(p.stage, player_racing);
  end_race();
}

}  // namespace
