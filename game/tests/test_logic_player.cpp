// The logic step as a whole and its stages of the ship, the weapons, the
// jump, extra lives, the bullets, the power-ups, the bunkers, the particles
// and the depth lighting. The stages of the formation and the camera run too,
// held still: no formation movement, no enemy fire, no mothership launch.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "support_game.h"
#include "win_crt.h"
#include "world_map.h"

namespace {

// World units per map cell. Column and row numbers below become positions by multiplying with it:
// row 95, where the bunkers stand, covers depths 1140 up to 1152.
constexpr double T = 12.0;      // cell_size of the test world
constexpr double H = 100.0;     // map_depth
// Time advanced by one step, and the source of most small numbers below. A speed of 100 moves a
// bullet 100 * 0.3 / 100 = 0.3 units a step, and a countdown of 18 takes 60 steps.
constexpr double DT = 0.3;
// This is 456, the middle of gap columns 37 and 38 (444 up to 468), so shots fired straight ahead
// from here pass between the bunkers without wearing them down.
constexpr double SHIP_X = 38 * T;  // in front of the gap between bunkers 1 and 2
// This is 1153.5, one and a half units on the near side of the bunker row's edge at 1152.
constexpr double SHIP_Z = (H - 4) * T + 1.5;

// The game keeps its state in globals, so a test works by writing those globals, running whole
// steps and reading the globals and the object pools back. Nothing is handed in or returned, which
// is why a value left over from an earlier case can change a later one, and why the loops below
// park pools and clear sounds before they arrange a case.
class PlayerStep : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // Comes after the base set-up so that the values of a level in play are the ones the first
    // step sees.
    reset_play();
  }

  // The state of a level in play, the ground to be rebuilt.
  static void reset_play() {
    logic_dt = DT;
    const i32 thresholds[GAME_EXTRA_LIFE_COUNT] = {15000,  30000,  50000,   75000,   100000, 200000,
                                                   300000, 400000, 500000, 1000000, 5000000};
    // The thresholds rise in order. The tests of extra lives rely on that, and on the last entry,
    // 5000000, lying outside the part that is searched.
    std::memcpy(extra_life_table, thresholds, sizeof thresholds);
    level = 1;
    level_count = 2;
    level_type[level] = 0;  // no formation to move
    level_intro = level_outro = 0;
    game_round = 0;
    // The tests put a mothership in play through enemies[10] because of this size. Entry 11 and
    // those after it belong to neither the formation nor the mothership and score nothing when
    // shot.
    formation_size = 10;    // enemies 0..9, the mothership is entry 10
    // Far more than the ten formation entries, so the kills of a test cannot bring the count to
    // zero and end the level. Tests read kills as the difference from 100, for example 95 after
    // five.
    enemies_alive = 100;    // never cleared during a test
    motherships_left = 0;
    mothership_timer = 1e9f;
    fire_timer = 1e9f;
    difficulty_timer = 1e9f;
    clear_timer = 9999.0f;
    formation_landed = descent_stopped = 0;
    // The limits are 360 and 552, one column or more outside the bunkers, which cover columns 31
    // to 44.
    left_limit = (float)(30 * T);
    right_limit = (float)(46 * T);
    camera_x = camera_target = SHIP_X;
    camera_zoom = 216;
    player_x = (float)SHIP_X;
    // The ship's height on the ground. A hit moves the ship to 9999, so a test that goes on to
    // another case after a hit has to put this value back along with player_exploding.
    player_y = -10.0f;
    player_z = (float)SHIP_Z;
    ship_velocity = 0;
    fire_cooldown = 0;
    jumping = 0;
    jump_phase = 0;
    jump_height = 0;
    jumps_left = 3;
    weapon = 0;
    weapon_shots = 0;
    // Both must be equal. A score above the snapshot counts as points gained since the last step
    // and would start the check for an extra life.
    score = score_snapshot = 0;
    // Higher than the scores used here, so no life is due before a step has looked up the real
    // threshold. With a score of 0 the first step replaces it by 15000.
    next_extra_life = 99999999;
    lives = 3;
    extra_life_message_timer = 0;
    player_exploding = 0;
    explosion_timer = 0;
    invulnerable = 0;
    life_lost = 0;
    // With both off, the step reads the keys and writes its movement byte to the same table entry
    // again, since the counter stands still.
    demo_playback = demo_recording = 0;
    demo_step = demo_step_count = 0;
    rand_index = rand_count = 0;
    next_demo = 0;
    game_halted = 0;
    ui_debounce = 0;
    show_debris = 1;
    show_stars = show_planets = 0;
    for (int b = 0; b < 4; b++) {
      bunker_hp[b] = 8;
      bunker_stage[b] = 0;
    }
    // The ground is built by the first step and not here. A test that reads cells or calls
    // Hit_Bunker directly therefore runs one step first.
    bunker_rebuild = 1;
  }

  void TearDown() override {
    // The step length is a global that outlives the fixture, so it is put back for the tests that
    // run after this one.
    logic_dt = GAME_LOGIC_DT;
    GameTest::TearDown();
  }

  static void step(int n = 1) {
    for (int i = 0; i < n; i++) Game_Logic_Step();
  }
  // A key stays down over the following steps until it is written as 0. Several tests depend on
  // that, for instance to hold fire or to press the pause key twice.
  static void key(u8 entry, u8 value = 1) { MAPA_TECLADO[entry] = value; }

  // Counts the pool entries in use. Pools hold object numbers, so the entry is looked up first and
  // the object it names is asked whether it is free.
  static int live(const i16 *pool, int count) {
    int n = 0;
    for (int i = 0; i < count; i++) n += !object_is_free(pool[i]);
    return n;
  }
  static int live_particles() { return live(particles, GAME_PARTICLE_COUNT); }
  static int live_player_bullets() { return live(player_bullets, GAME_PLAYER_BULLET_COUNT); }
  static int live_enemy_bullets() { return live(enemy_bullets, GAME_ENEMY_BULLET_COUNT); }
  static void park_all(i16 *pool, int count) {
    for (int i = 0; i < count; i++) park_object(pool[i]);
  }

  // An object of a pool put in play with its sprite and parameters.
  static i16 put(i16 object, i16 sprite, double x, double y, double z,
                 std::initializer_list<std::pair<int, int>> params = {}) {
    set_object_sprite(object, sprite);
    move_object(object, x, y, z);
    for (const auto &p : params) objects[object].parameters[p.first] = (i16)p.second;
    return object;
  }
  static i16 p(i16 object, int index) { return objects[object].parameters[index]; }

  // The world is stored row by row: with a map 100 wide, row 95 and column 31 is element 9531.
  static world_cell &cell(int row, int column) { return world[row * map_width + column]; }
  // Counts how often one effect was asked for, for tests where other sounds may come in between.
  static int sounds_of(i32 effect) {
    int n = 0;
    for (i32 s : game_test_sounds()) n += s == effect;
    return n;
  }
};

// ---- The frame of the step ------------------------------------------------------------------

TEST_F(PlayerStep, TheGroundIsRebuiltOnceWithFourBunkersAndTheirGaps) {
  // Marks in two opposite corners, far from the bunkers, show that the rebuild writes the whole
  // ground and not just the bunker row.
  cell(0, 0).tile = 5;
  cell(0, 0).light_a = 7;
  cell(0, 0).bottom[2] = 3;
  cell(99, 99).light_b = 2;
  step();
  EXPECT_EQ(0, bunker_rebuild);
  const int row = 95;
  struct Cell {
    int column;
    i16 tile, top;
  };
  // The pattern repeats every four columns: two bunker columns (tiles 3 and 8, top -6), then two
  // gap columns (tiles 1 and 6, top -10). Bunker b starts at column 31 + 4 * b. Columns 30 and 45
  // are plain ground at -11, so no gap is drawn outside the outer bunkers.
  const Cell expected[] = {{30, 0, -11}, {31, 3, -6},  {32, 8, -6},  {33, 1, -10}, {34, 6, -10}, {35, 3, -6},
                           {36, 8, -6},  {37, 1, -10}, {38, 6, -10}, {39, 3, -6},  {40, 8, -6},  {41, 1, -10},
                           {42, 6, -10}, {43, 3, -6},  {44, 8, -6},  {45, 0, -11}};
  for (const Cell &c : expected) {
    SCOPED_TRACE(c.column);
    const world_cell &w = cell(row, c.column);
    EXPECT_EQ(c.tile, w.tile);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(c.top, w.top[k]);
      EXPECT_EQ(-11, w.bottom[k]);
    }
    EXPECT_EQ(0, w.light_a);
    EXPECT_EQ(15, w.light_b);
  }
  // The two marked corners, and one cell in each row next to the bunker row, must be plain ground.
  for (auto rc : {std::pair<int, int>{0, 0}, {99, 99}, {94, 31}, {96, 40}}) {
    const world_cell &w = cell(rc.first, rc.second);
    EXPECT_EQ(0, w.tile);
    EXPECT_EQ(-11, w.top[0]);
    EXPECT_EQ(-11, w.bottom[2]);
    EXPECT_EQ(0, w.light_a);
    EXPECT_EQ(15, w.light_b);
  }
  // The request flag is 0 by now, so the next step has to leave this new mark alone.
  cell(0, 0).tile = 5;
  step();
  EXPECT_EQ(5, cell(0, 0).tile) << "the ground is rebuilt only when asked";
}

TEST_F(PlayerStep, AGroundTooSmallForTheBunkersIsRebuiltWithoutThem) {
  // The world of the base set-up is released before the small one takes its place. The rebuild
  // request from the set-up is still pending, so the step below builds this small ground.
  game_test_release();
  game_test_world(20, 4, 12);  // the bunker row would be row -1, its columns past the edge
  step();
  for (int i = 0; i < 20 * 4; i++) {
    EXPECT_EQ(0, world[i].tile);
    EXPECT_EQ(-11, world[i].top[3]);
  }
}

TEST_F(PlayerStep, ThePauseKeyTogglesTheHaltOutsideAReplayOnly) {
  struct Case {
    float debounce;
    u8 playback;
    u8 halted_after;
    float debounce_after;
  };
  // With the debounce at 0 the key toggles the halt and sets the debounce to 150. At 5 nothing
  // happens and the value stays 5, so the step itself does not count it down. In a replay the key
  // has no effect.
  const Case cases[] = {{0, 0, 1, 150}, {5, 0, 0, 5}, {0, 1, 0, 0}};
  for (const Case &c : cases) {
    game_halted = 0;
    ui_debounce = c.debounce;
    demo_playback = c.playback;
    // High enough that the replay case does not reach its last step here.
    demo_step_count = 100;
    key(KEY_P);
    step();
    EXPECT_EQ(c.halted_after, game_halted);
    EXPECT_EQ(c.debounce_after, ui_debounce);
  }
  demo_playback = 0;
  // The pause key is still down from the loop, so clearing the debounce is enough to make this a
  // second press.
  game_halted = 1;
  ui_debounce = 0;
  step();
  EXPECT_EQ(0, game_halted) << "a second press lets the game go on";
}

TEST_F(PlayerStep, TheSKeyStartsARecordingDuringTheFlyInOnly) {
  struct Case {
    u8 intro, playback, recording_after;
  };
  for (const Case &c : {Case{1, 0, 1}, Case{0, 0, 0}, Case{1, 1, 0}}) {
    level_intro = c.intro;
    demo_playback = c.playback;
    demo_recording = 0;
    demo_step_count = 1000;
    camera_x = 24 * T;
    camera_target = 38 * T - 2.6;  // far from the end of the fly-in
    // Values other than 0 for both counters, so that the checks below show the start of a
    // recording setting them back: rand_index to 0, and demo_step to 0 and then 1 at the end of
    // the same step.
    rand_index = 77;
    demo_step = 55;
    key(KEY_S);
    step();
    EXPECT_EQ(c.recording_after, demo_recording);
    if (c.recording_after) {
      EXPECT_EQ(0, rand_index);
      EXPECT_EQ(1, demo_step) << "the counter runs from the step that started it";
    }
  }
}

TEST_F(PlayerStep, DuringTheFlyInAndOutThePlayStandsStill) {
  // The first pass is the fly-in and the second the fly-out. The same things must stand still in
  // both.
  for (u8 which : {0, 1}) {
    level_intro = which == 0;
    level_outro = which == 1;
    camera_x = 24 * T;
    camera_target = 58 * T;
    // This bullet would move 0.3 units and the particle would age in an ordinary step, so
    // unchanged values show that those stages were skipped.
    i16 b = put(player_bullets[0], 20, SHIP_X, -9.5, 1100.0, {{P11, 100}});
    i16 part = put(particles[0], 80, SHIP_X, -10, 1000.0, {{P4, 0}, {P5, 10}, {P9, 5}});
    key(KEY_SPACE);
    key(KEY_RIGHT);
    ship_velocity = 0;
    step();
    EXPECT_EQ(1100.0, objects[b].z);
    EXPECT_EQ(0, p(part, P4));
    EXPECT_EQ(1, live_player_bullets());
    // 0.6 is 2 * 0.3, the growth from flying in or out. The right key held here would have given
    // 0.3, so the keys play no part.
    EXPECT_NEAR(0.6, ship_velocity, 1e-6) << "the ship tilts as it flies in and out";
    EXPECT_EQ(8, objects[player_ship[0]].sprite);
  }
}

TEST_F(PlayerStep, TheShipsSpriteFollowsItsTilt) {
  level_intro = 1;  // the velocity only grows by 2 dt here
  camera_x = 24 * T;
  camera_target = 58 * T;
  struct Case {
    float before;
    float after;
    i16 sprite;
  };
  // Each velocity first grows by 0.6 and then picks the sprite: -0.5 gives 2 and -9 gives 7 for
  // the left side, 0.5 gives 8 and 9 gives 13 for the right. The last row starts at 9 and stays
  // there, as that is the top speed.
  const Case cases[] = {{-9.0f, -8.4f, 6}, {-9.6f, -9.0f, 7}, {-5.6f, -5.0f, 4}, {-1.1f, -0.5f, 2},
                        {-0.1f, 0.5f, 8},  {4.4f, 5.0f, 10},  {9.0f, 9.0f, 13}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    // Set anew for each row, because the step before has changed it.
    ship_velocity = c.before;
    jump_height = 0;
    step();
    EXPECT_NEAR(c.after, ship_velocity, 1e-5);
    const world_object &ship = objects[player_ship[0]];
    EXPECT_EQ(c.sprite, ship.sprite);
    EXPECT_EQ((double)player_x, ship.x);
    EXPECT_EQ((double)player_y, ship.y);
    EXPECT_EQ((double)player_z, ship.z);
  }
  // Out of the fly-in nothing pushes the velocity, so it stays at 0 and the level sprite, outside
  // both tilt ranges, is chosen.
  level_intro = 0;
  ship_velocity = 0;
  step();
  EXPECT_EQ(1, objects[player_ship[0]].sprite) << "at rest the ship is level";
}

// ---- Input, the movement byte and the recorded game ----------------------------------------

TEST_F(PlayerStep, TheKeysAreWrittenAsTheMovementByteRecordedOrNot) {
  key(KEY_SPACE);
  key(KEY_RIGHT);
  step();
  EXPECT_EQ(MOVE_FIRE | MOVE_RIGHT, Player_Movement_Table[0]);
  EXPECT_EQ(0, demo_step) << "without a recording the same byte is written again";
  key(KEY_SPACE, 0);
  key(KEY_RIGHT, 0);
  key(KEY_UP, 3);  // any non-zero entry counts
  key(KEY_DOWN);
  key(KEY_ENTER);
  key(KEY_LEFT);
  step();
  EXPECT_EQ(MOVE_UP | MOVE_DOWN | MOVE_JUMP | MOVE_LEFT, Player_Movement_Table[0]);

  demo_recording = 1;
  // Rows shorter than six are filled up with 0, which the loop below takes as no key.
  const u8 keys[][6] = {{KEY_SPACE}, {KEY_LEFT, KEY_ENTER}, {}};
  const u8 bytes[] = {MOVE_FIRE, MOVE_LEFT | MOVE_JUMP, 0};
  // The keys of the first part are still down and would otherwise be recorded in the first byte.
  std::memset(MAPA_TECLADO, 0, GAME_KEY_MAP_SIZE);
  for (int s = 0; s < 3; s++) {
    for (u8 k : keys[s])
      if (k) key(k);
    step();
    std::memset(MAPA_TECLADO, 0, GAME_KEY_MAP_SIZE);
  }
  // With a recording running, the bytes go to entries 0, 1 and 2 and the counter ends one past the
  // last byte written.
  for (int s = 0; s < 3; s++) EXPECT_EQ(bytes[s], Player_Movement_Table[s]) << s;
  EXPECT_EQ(3, demo_step);
}

TEST_F(PlayerStep, AnExplodingShipTakesNoKeys) {
  player_exploding = 1;
  // Long enough that the explosion is still running after the step, which takes 0.3 off it.
  explosion_timer = 1000;
  key(KEY_SPACE);
  key(KEY_RIGHT);
  key(KEY_ENTER);
  step();
  // The byte is written as 0 although three keys are down, so a recording of an exploding ship
  // replays as no input too.
  EXPECT_EQ(0, Player_Movement_Table[0]);
  EXPECT_EQ(0, live_player_bullets());
  EXPECT_EQ(0.0f, ship_velocity);
  EXPECT_EQ(0, jumping);
}

TEST_F(PlayerStep, AReplayTakesItsInputFromTheRecordedBytes) {
  demo_playback = 1;
  demo_step_count = 10;
  // One byte for each of the four steps below. The first two differ just in the fire bit, which
  // tells whether a shot comes from the byte or from the held key.
  const u8 recorded[] = {MOVE_RIGHT | MOVE_FIRE, MOVE_RIGHT, MOVE_LEFT | MOVE_JUMP, MOVE_UP | MOVE_DOWN};
  std::memcpy(Player_Movement_Table, recorded, sizeof recorded);
  key(KEY_LEFT);   // the keys are not read
  key(KEY_SPACE);
  step();
  EXPECT_EQ(1, live_player_bullets());
  EXPECT_NEAR(0.3, ship_velocity, 1e-6);
  step();
  EXPECT_NEAR(0.6, ship_velocity, 1e-6);
  EXPECT_EQ(1, live_player_bullets()) << "fire is not in the byte";
  step();
  // Steering left while drifting right takes 0.6 in one step, 0.3 from the key and 0.3 from the
  // drift to rest, so 0.6 goes straight to 0.
  EXPECT_EQ(0.0f, ship_velocity);
  EXPECT_EQ(1, jumping);
  EXPECT_EQ(2, jumps_left);
  step();
  EXPECT_EQ(4, demo_step);
  for (int s = 0; s < 4; s++) EXPECT_EQ(recorded[s], Player_Movement_Table[s]) << "a replay writes nothing";
}

TEST_F(PlayerStep, TheRecordedGameEndsAtItsLastStep) {
  demo_playback = 1;
  demo_step_count = 2;
  step();
  EXPECT_EQ(0, next_demo);
  step();
  EXPECT_EQ(0, next_demo);
  step();
  // The counter is compared before it is raised. Steps 0 and 1 are the recording itself, and the
  // step that begins with the counter at 2 asks for the next demo.
  EXPECT_EQ(1, next_demo) << "step 2 of a 2-step recording";
  EXPECT_EQ(3, demo_step);
  // Without a replay the request is withdrawn by the next step.
  demo_playback = 0;
  step();
  EXPECT_EQ(0, next_demo);
  EXPECT_EQ(3, demo_step) << "the counter runs only for a recording or a replay";
}

TEST_F(PlayerStep, ARecordingPastItsLastStepStopsWithAMessage) {
  demo_recording = 1;
  // The last valid entry. This step still has a byte to write and leaves the counter one past the
  // table.
  demo_step = GAME_MOVEMENT_TABLE_SIZE - 1;
  key(KEY_RIGHT);
  step();
  EXPECT_EQ(GAME_MOVEMENT_TABLE_SIZE, demo_step);
  EXPECT_TRUE(ks_test_boxes().empty());
  EXPECT_EQ(MOVE_RIGHT, Player_Movement_Table[GAME_MOVEMENT_TABLE_SIZE - 1]);
  // The next step has no byte to write (the table holds 20000) and stops.
  float ship_before = objects[player_ship[0]].x;
  // Moves the ship's position but not its object. A complete step would copy the new x to the
  // object, so an object that has not moved shows that the step returned early.
  player_x += 5;
  step();
  ASSERT_EQ(1u, ks_test_boxes().size());
  EXPECT_EQ("Error: Too many demo steps...", ks_test_boxes()[0].text);
  EXPECT_EQ(GAME_MOVEMENT_TABLE_SIZE, demo_step);
  EXPECT_EQ(ship_before, objects[player_ship[0]].x) << "the step goes no further";
  EXPECT_EQ(0, demo_recording) << "the full recording ends";
  // The rest of the pass runs more steps before the program closes.
  step(5);
  EXPECT_EQ(1u, ks_test_boxes().size()) << "the message comes once";
}

// A replay writes nothing, so running past the table (the rest of the pass
// after the last step of a full recording) reads no byte and is no error.
TEST_F(PlayerStep, AReplayOfAFullTableEndsWithoutAnError) {
  demo_playback = 1;
  // A recording as long as the whole table, so the step after its last one would read outside the
  // table if it looked for a byte.
  demo_step_count = GAME_MOVEMENT_TABLE_SIZE;
  demo_step = GAME_MOVEMENT_TABLE_SIZE - 1;
  Player_Movement_Table[GAME_MOVEMENT_TABLE_SIZE - 1] = MOVE_RIGHT;
  step();
  EXPECT_EQ(0, next_demo);
  EXPECT_NEAR(0.3, ship_velocity, 1e-6) << "the last byte is replayed";
  // The counter runs on past the table here. The steps get no input, so the velocity of 0.3 from
  // the last byte drifts back to 0, and each step asks for the next demo again.
  for (int s = 0; s < 19; s++) {
    step();
    EXPECT_EQ(1, next_demo) << "the flow ends the entry after the pass";
  }
  EXPECT_EQ(GAME_MOVEMENT_TABLE_SIZE + 19, demo_step);
  EXPECT_EQ(0, live_player_bullets());
  EXPECT_EQ(0.0f, ship_velocity) << "no byte past the table";
  EXPECT_TRUE(ks_test_boxes().empty());
}

// A played game recorded, then replayed from its bytes and numbers alone,
// ends in the same state: every step draws the same numbers in the same order.
TEST_F(PlayerStep, ARecordedGameReplaysExactly) {
  static char kinds[] = "0123334555";
  // What the two runs are compared by. The positions are compared exactly, since a replay repeats
  // the same arithmetic. Particles are left out: their numbers come from the C library's
  // generator, which is not seeded again between the runs.
  struct Snapshot {
    float x;
    i32 score, alive, rand_index, demo_step;
    u8 weapon;
    std::vector<double> positions;
    std::vector<i16> kinds;
  };
  // Both runs must begin from the same state, so the same code prepares them. Resetting the level
  // also asks for a new ground, which matters because the first run wears the bunkers down. The
  // movement bytes and drawn numbers of the recording are left in their tables for the replay.
  auto arrange = [&] {
    reset_play();
    park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
    park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    park_all(particles, GAME_PARTICLE_COUNT);
    level_bullet_kinds[level] = kinds;
    invulnerable = 1;  // a replay ignores hits, so the recording must too
    fire_interval = 3.0f;
    // Takes the place of the far-off timer from the reset, so that the enemies do fire in this
    // test.
    fire_timer = 3.0f;
    fire_chance = 60.0f;
    enemies_alive = 100;
    // Ten enemies with sprites 40 to 49, spread from column 33 to column 43.8, where the moving
    // ship can reach them with its shots.
    for (int i = 0; i < 10; i++) put(enemies[i], (i16)(40 + i), (33 + 1.2 * i) * T, -10.0, 1075.0 + i);
    std::memset(MAPA_TECLADO, 0, GAME_KEY_MAP_SIZE);
  };
  auto snapshot = [] {
    Snapshot s{player_x, score, enemies_alive, rand_index, demo_step, weapon, {}, {}};
    for (const i16 *pool : {player_bullets, enemy_bullets})
      for (int i = 0; i < 20; i++) {
        // Parked entries are taken too, so a bullet that ends in one run but flies on in the other
        // shows up as a difference.
        const world_object &o = objects[pool[i]];
        s.positions.insert(s.positions.end(), {o.x, o.y, o.z});
        s.kinds.push_back(o.parameters[P4]);
      }
    for (int i = 0; i < GAME_ENEMY_COUNT; i++) s.positions.push_back(objects[enemies[i]].x);
    return s;
  };
  const int steps = 1500;
  arrange();
  demo_recording = 1;
  for (int s = 0; s < steps; s++) {
    // The ship turns every 90 steps, fire is held for 4 steps out of 11 and one jump starts at
    // step 700, so the recording covers steering, shooting and jumping.
    key(KEY_RIGHT, (s / 90) % 2 == 0);
    key(KEY_LEFT, (s / 90) % 2 == 1);
    key(KEY_SPACE, s % 11 < 4);
    key(KEY_ENTER, s == 700);
    step();
  }
  const Snapshot recorded = snapshot();
  // These checks keep the comparison from being empty. A run without random draws or kills could
  // match without showing anything.
  ASSERT_GT(recorded.rand_index, 100) << "the enemies fired";
  ASSERT_LT(recorded.alive, 100) << "the ship hit something";
  ASSERT_TRUE(ks_test_boxes().empty());

  arrange();
  demo_playback = 1;
  demo_step_count = recorded.demo_step;
  // The replay may draw as many numbers as the recording used. Both indexes start again from 0
  // through the reset.
  rand_count = recorded.rand_index;
  key(KEY_LEFT);  // a replay reads no keys
  key(KEY_SPACE);
  for (int s = 0; s < steps; s++) step();
  const Snapshot replayed = snapshot();
  // A single draw too many or too few would shift the numbers that follow it, so the index and the
  // positions would differ here.
  EXPECT_EQ(recorded.x, replayed.x);
  EXPECT_EQ(recorded.score, replayed.score);
  EXPECT_EQ(recorded.alive, replayed.alive);
  EXPECT_EQ(recorded.rand_index, replayed.rand_index);
  EXPECT_EQ(recorded.demo_step, replayed.demo_step);
  EXPECT_EQ(recorded.weapon, replayed.weapon);
  EXPECT_EQ(recorded.positions, replayed.positions);
  EXPECT_EQ(recorded.kinds, replayed.kinds);
  // All recorded steps have run but the counter has just reached the count, so the end is reported
  // by one more step.
  EXPECT_EQ(0, next_demo);
  step();
  EXPECT_EQ(1, next_demo) << "the replay ends after its last recorded step";
}

// ---- Extra lives ----------------------------------------------------------------------------

TEST_F(PlayerStep, ScoringStepsAtOrAboveTheThresholdEachGrantALife) {
  // A step without a rise looks up the threshold above 14900, which is 15000. One enemy worth 100
  // points then reaches it exactly.
  score = score_snapshot = 14900;
  step();
  EXPECT_EQ(15000, next_extra_life);
  // A kind-5 bullet meets a new enemy in each of three steps.
  i16 b = put(player_bullets[0], 24, SHIP_X, -9.5, 1100.0, {{P4, 5}, {P5, 70}, {P11, 60}});
  for (int s = 0; s < 3; s++) {
    // The bullet moves 60 * 0.3 / 100 = 0.18 units a step toward smaller depths, so the enemy is
    // put where the bullet arrives. A bullet of kind 5 survives the hit and can meet the next
    // enemy.
    put(enemies[s], 45, SHIP_X, -10.0, objects[b].z - 0.18);
    step();
    EXPECT_EQ(15000 + 100 * s, score);
    // The rise is looked for before the bullets move. In the first pass the score reaches 15000
    // with 3 lives, in the second it is 15100 with 4, and in the third 15200 with 5.
    EXPECT_EQ(3 + s, lives) << "the life comes in the step after the points";
  }
  step();
  EXPECT_EQ(6, lives);
  EXPECT_EQ(3, sounds_of(21));
  EXPECT_EQ(80.0, extra_life_message_timer);
  // While points keep coming the threshold stays, which is why three scoring steps in a row gave
  // three lives. The quiet step after this one moves it to 30000.
  EXPECT_EQ(15000, next_extra_life) << "replaced only in a step without a rise";
  step();
  EXPECT_EQ(30000, next_extra_life);
  EXPECT_EQ(6, lives);
  score = 29000;  // a rise below the threshold
  step();
  EXPECT_EQ(6, lives);
  EXPECT_EQ(29000, score_snapshot);
}

TEST_F(PlayerStep, TheNextThresholdIsSearchedAmongTheFirstTen) {
  struct Case {
    i32 score;
    i32 next;
  };
  // A threshold equal to the score counts as passed, so 15000 leads to 30000. At 1000000 the tenth
  // entry is passed too and the search ends with 99999999, without going on to 5000000.
  for (const Case &c : {Case{0, 15000}, Case{15000, 30000}, Case{999999, 1000000}, Case{1000000, 99999999},
                        Case{6000000, 99999999}}) {
    score = score_snapshot = c.score;
    step();
    EXPECT_EQ(c.next, next_extra_life) << c.score;
  }
}

TEST_F(PlayerStep, AReplayGrantsNoLifeButFollowsTheThreshold) {
  demo_playback = 1;
  demo_step_count = 100;
  score_snapshot = 14000;
  // The score rises past the threshold here. In a played game that would give a life and keep the
  // threshold for this step; the replay gives none and moves on to 30000 at once.
  score = 20000;
  next_extra_life = 15000;
  step();
  EXPECT_EQ(3, lives);
  EXPECT_EQ(30000, next_extra_life);
  EXPECT_EQ(20000, score_snapshot);
}

// ---- The jump --------------------------------------------------------------------------------

TEST_F(PlayerStep, AJumpLastsAbout210StepsAndPeaksAt7Units) {
  key(KEY_ENTER);
  step();
  key(KEY_ENTER, 0);
  EXPECT_EQ(1, jumping);
  EXPECT_EQ(2, jumps_left);
  // The sound list is compared as a whole, so the jump has to make its sound once and no other
  // sound may come with it.
  EXPECT_EQ(std::vector<i32>{22}, game_test_sounds());
  int steps = 1;
  float peak = jump_height;
  while (jumping && steps < 1000) {
    step();
    steps++;
    if (jump_height > peak) peak = jump_height;
    // The last step ends the jump, so the object's height is compared just while the jump is on.
    if (jumping) {
      EXPECT_EQ((double)(player_y + jump_height), objects[player_ship[0]].y);
    }
  }
  // The phase grows by 0.05 * 0.3 = 0.015 a step and the jump ends at 3.14 or above: 209 steps
  // give 3.135, 210 give 3.15.
  EXPECT_EQ(210, steps);
  EXPECT_NEAR(7.0, peak, 0.001);
  EXPECT_GE(jump_phase, 3.14f);
  // At phase 3.15 the sine is slightly negative, so the height ends near -0.06. It takes one more
  // step to bring it to exactly 0.
  EXPECT_EQ((float)(7 * std::sin((double)jump_phase)), jump_height) << "the last step still uses the phase";
  step();
  EXPECT_EQ(0.0f, jump_height);
}

TEST_F(PlayerStep, WithoutJumpsLeftOnlyAReplayJumps) {
  jumps_left = 0;
  key(KEY_ENTER);
  step();
  EXPECT_EQ(0, jumping);
  EXPECT_EQ(0, jumps_left);
  EXPECT_TRUE(game_test_sounds().empty());

  demo_playback = 1;
  demo_step_count = 10;
  Player_Movement_Table[0] = MOVE_JUMP;
  step();
  EXPECT_EQ(1, jumping);
  // A recorded jump is carried out even with none left, since refusing it would make the replay
  // leave the recorded path. The counter goes below zero as a result.
  EXPECT_EQ(-1, jumps_left);
  EXPECT_EQ(std::vector<i32>{22}, game_test_sounds());
}

TEST_F(PlayerStep, AJumpStartsOnlyFromTheGroundAndTheShipCannotFireInTheAir) {
  // Both keys go down together. The jump is handled first, so by the time the shot is considered
  // the ship is already in the air.
  key(KEY_ENTER);
  key(KEY_SPACE);
  step();
  EXPECT_EQ(0, live_player_bullets()) << "the jump comes before the shot";
  step(5);
  EXPECT_EQ(2, jumps_left) << "holding the key starts no second jump";
  EXPECT_EQ(0, live_player_bullets());
}

// ---- Ship movement ---------------------------------------------------------------------------

TEST_F(PlayerStep, TheShipAcceleratesDriftsToRestAndStaysBetweenTheLimits) {
  key(KEY_RIGHT);
  step();
  EXPECT_NEAR(0.3, ship_velocity, 1e-6);
  // The position uses the new velocity: 0.3 * 0.3 / 15 = 0.006 units in the first step.
  EXPECT_NEAR(SHIP_X + 0.3 * DT / 15, player_x, 1e-4);
  // At 0.3 a step the top speed of 9 is reached after 30 steps, so the rest of these steps show
  // that it holds there.
  step(40);
  EXPECT_EQ(9.0f, ship_velocity);
  // At full speed the ship covers 9 * 0.3 / 15 = 0.18 units a step. The 96 units to the limit take
  // about 530 steps, and the velocity stays at 9 even while the ship is stopped there.
  step(600);
  EXPECT_EQ(right_limit, player_x);
  key(KEY_RIGHT, 0);
  // 29 steps of 0.3 take 8.7 off the speed of 9. The next one would land on 0 up to rounding, and
  // the exact check after it shows that no small remainder is left.
  for (int s = 0; s < 29; s++) step();
  EXPECT_NEAR(0.3, ship_velocity, 1e-4);
  step(2);
  EXPECT_EQ(0.0f, ship_velocity) << "stops exactly at rest";
  key(KEY_LEFT);
  // The way from one limit to the other is 192 units, about 1070 steps at full speed, plus the
  // time to turn around.
  step(1200);
  EXPECT_EQ(-9.0f, ship_velocity);
  EXPECT_EQ(left_limit, player_x);
  key(KEY_LEFT, 0);
  key(KEY_RIGHT);
  key(KEY_LEFT);
  float v = ship_velocity;
  step();
  // With both keys down just the drift toward rest is left: the velocity goes from -9 to -8.7.
  EXPECT_NEAR(v + DT, ship_velocity, 1e-5) << "both keys cancel out";
}

// ---- Weapons ---------------------------------------------------------------------------------

struct WeaponShot {
  u8 weapon;
  int bullets;
  double x[3];
  i16 kind[3];
  i16 speed;
  float reload;
  i32 shots_after;
};

TEST_F(PlayerStep, EachWeaponPlacesItsBulletsWithTheirKindsAndSpeeds) {
  // Weapons 0 and 1 take the bullet kind from their sprites' definitions.
  game_test_define_sprite(20, 4, 4, {7, 1, 2, 3, 4, 5, 6, 33});
  game_test_define_sprite(21, 4, 4, {8, 0, 0, 0, 0, 0, 0, 33});
  // Weapon 0 uses up no shots; the others use one per shot, however many bullets it has. Weapon 3
  // starts its three bullets at the ship's x, and kinds 10 and 12 have drifted 0.15 units to
  // either side by the end of the step.
  const WeaponShot shots[] = {
      {0, 1, {SHIP_X}, {7}, 100, 18, 10},
      {1, 2, {SHIP_X - 1, SHIP_X + 1}, {8, 8}, 100, 18, 9},
      {2, 1, {SHIP_X}, {50}, 75, 18, 9},
      {3, 3, {SHIP_X - DT * 0.5, SHIP_X, SHIP_X + DT * 0.5}, {10, 11, 12}, 100, 18, 9},
      {4, 1, {SHIP_X}, {5}, 60, 35, 9},
  };
  for (const WeaponShot &w : shots) {
    SCOPED_TRACE(w.weapon);
    park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
    park_all(particles, GAME_PARTICLE_COUNT);
    game_test_sounds().clear();
    weapon = w.weapon;
    weapon_shots = 10;
    fire_cooldown = 0;
    key(KEY_SPACE);
    step();
    EXPECT_EQ(w.bullets, live_player_bullets());
    for (int i = 0; i < w.bullets; i++) {
      const world_object &o = objects[player_bullets[i]];
      EXPECT_EQ(20 + w.weapon, o.sprite);
      EXPECT_EQ(w.kind[i], o.parameters[P4]);
      EXPECT_EQ(w.speed, o.parameters[P11]);
      EXPECT_NEAR(w.x[i], o.x, 1e-5);
      EXPECT_NEAR(-9.5, o.y, 1e-6);
      // Bullets start half a unit in front of the ship and move in the same step: at speed 100
      // that is 1153.5 - 0.5 - 0.3 = 1152.7.
      EXPECT_NEAR(SHIP_Z - 0.5 - w.speed * DT / 100, o.z, 1e-5) << "the bullet flies in the step it is fired";
    }
    if (w.weapon == 4) {
      EXPECT_EQ(67, p(player_bullets[0], P5)) << "smoke every 70 units, counted from the shot";
      EXPECT_EQ(0, p(player_bullets[0], P6));
    }
    EXPECT_EQ(std::vector<i32>{w.weapon + 1}, game_test_sounds());
    EXPECT_EQ(w.reload, fire_cooldown);
    EXPECT_EQ(w.shots_after, weapon_shots);
    EXPECT_EQ(w.weapon, weapon);
    key(KEY_SPACE, 0);
  }
}

TEST_F(PlayerStep, HoldingFireWaitsTheReloadAndTappingOnlyTheCap) {
  struct Case {
    u8 weapon;
    int held_steps;    // steps from one shot to the next while fire is held
    int tapped_steps;  // the same when fire is let go for one step after a shot
  };
  // Held, the whole reload has to run out: 18 / 0.3 = 60 steps, and 35 / 0.3 rounded up is 117.
  // Letting go lowers the cooldown to the weapon's cap, 7 or 20, which takes 24 or 67 steps more
  // after the one with fire released, so 25 and 68.
  for (const Case &c : {Case{0, 60, 25}, Case{4, 117, 68}}) {
    SCOPED_TRACE(c.weapon);
    for (int tap = 0; tap < 2; tap++) {
      park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
      weapon = c.weapon;
      weapon_shots = 1000;
      fire_cooldown = 0;
      key(KEY_SPACE);
      step();
      ASSERT_EQ(1, live_player_bullets());
      int steps = 0;
      while (live_player_bullets() < 2 && steps < 400) {
        // Fire is released just in the first step after the shot and held from then on, so the
        // second shot comes as soon as the cooldown allows.
        key(KEY_SPACE, tap && steps == 0 ? 0 : 1);
        step();
        steps++;
      }
      EXPECT_EQ(tap ? c.tapped_steps : c.held_steps, steps);
    }
  }
}

TEST_F(PlayerStep, AShotTakesOnlyTheBulletEntriesThatAreFree) {
  game_test_define_sprite(21, 4, 4, {0});
  struct Case {
    u8 weapon;
    int free_entries;
    i32 shots_before;
    std::vector<double> xs;
    std::vector<i16> kinds;
    u8 weapon_after;
    i32 shots_after;
    std::vector<i32> sounds;
  };
  // With two entries free, weapon 3 places its left and middle bullets and still pays one shot.
  // Weapon 1 spends its last shot and falls back to weapon 0. With no entry free there is no
  // bullet, no sound and no shot spent.
  const Case cases[] = {
      {3, 2, 5, {SHIP_X - DT * 0.5, SHIP_X}, {10, 11}, 3, 4, {4}},
      {1, 1, 1, {SHIP_X - 1}, {0}, 0, 0, {2}},
      {2, 0, 5, {}, {}, 2, 5, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.weapon);
    game_test_sounds().clear();
    park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
    // The busy entries fly far from the ship (and turn at the far line no more).
    for (int i = c.free_entries; i < GAME_PLAYER_BULLET_COUNT; i++)
      put(player_bullets[i], 20, 35 * T, -9.5, 1100.0, {{P4, 11}, {P11, 0}});
    weapon = c.weapon;
    weapon_shots = c.shots_before;
    fire_cooldown = 0;
    key(KEY_SPACE);
    step();
    for (size_t i = 0; i < c.xs.size(); i++) {
      const world_object &o = objects[player_bullets[i]];
      EXPECT_NEAR(c.xs[i], o.x, 1e-5);
      EXPECT_EQ(c.kinds[i], o.parameters[P4]);
    }
    // The busy entries must all still be there: a shot may not take over a bullet that is in
    // flight.
    EXPECT_EQ(GAME_PLAYER_BULLET_COUNT - c.free_entries + (int)c.xs.size(), live_player_bullets());
    EXPECT_EQ(c.sounds, game_test_sounds());
    EXPECT_EQ(c.weapon_after, weapon);
    EXPECT_EQ(c.shots_after, weapon_shots);
    EXPECT_EQ(18.0f, fire_cooldown) << "the reload runs even when nothing was placed";
    key(KEY_SPACE, 0);
  }
}

TEST_F(PlayerStep, TheWeaponKeyCyclesThroughTheWeapons) {
  key(KEY_F6);
  const u8 order[] = {1, 2, 3, 4, 0, 1};
  for (u8 w : order) {
    // The key is held all the time and the cooldown is what spaces the changes, so it is cleared
    // to let the next step change again. From weapon 4 the cycle goes back to 0.
    fire_cooldown = 0;
    step();
    EXPECT_EQ(w, weapon);
    // 40, at once lowered to the new weapon's cap as fire is not pressed.
    EXPECT_EQ(w == 4 ? 20.0f : 7.0f, fire_cooldown);
    EXPECT_EQ(100, weapon_shots);
  }
  step();
  EXPECT_EQ(1, weapon) << "not while the cooldown runs";
}

// ---- Player bullets -------------------------------------------------------------------------

TEST_F(PlayerStep, AnOutboundBulletTurnsAtTheFarLineAndCanDestroyTheShip) {
  // This weapon fires kind 50, which becomes kind 51 when it turns round. It moves 75 * 0.3 / 100
  // = 0.225 units a step.
  weapon = 2;
  weapon_shots = 40;
  key(KEY_SPACE);
  step();
  key(KEY_SPACE, 0);
  i16 b = player_bullets[0];
  int steps = 0;
  // The way to the turning line at depth 1044 is about 109 units, some 480 steps. The limit on the
  // count is there to end the loop if the bullet does not turn.
  while (p(b, P4) == 50 && steps < 1000) {
    step();
    steps++;
  }
  ASSERT_EQ(51, p(b, P4));
  // The kind changes in the first step that ends beyond the line, so the bullet lies less than one
  // step's movement past it.
  EXPECT_LT(objects[b].z, (H - 13) * T);
  EXPECT_GT(objects[b].z, (H - 13) * T - 0.3);
  while (!player_exploding && !object_is_free(b) && steps < 3000) {
    step();
    steps++;
  }
  EXPECT_EQ(1, player_exploding);
  EXPECT_TRUE(object_is_free(b));
  EXPECT_EQ(9999.0f, player_y);
  EXPECT_EQ(1, sounds_of(17));
}

TEST_F(PlayerStep, AReturningBulletMissesAShipHighEnoughInAJump) {
  struct Case {
    float phase;  // the jump's phase before the step
    u8 hit;
  };
  // 7 sin(phase + 0.015) against 0.3 units.
  for (const Case &c : {Case{0.02f, 1}, Case{0.05f, 0}, Case{1.5f, 0}}) {
    SCOPED_TRACE(c.phase);
    player_exploding = 0;
    player_y = -10.0f;
    jumping = 1;
    jump_phase = c.phase;
    // Half a unit to the side and 0.6 in front of the ship, less 0.225 for the step, which is
    // inside the reach of one unit both ways. A miss can therefore come from the height alone.
    i16 b = put(player_bullets[0], 22, SHIP_X + 0.5, -9.5, SHIP_Z - 0.6, {{P4, 51}, {P11, 75}});
    step();
    EXPECT_EQ(c.hit, player_exploding);
    EXPECT_EQ(c.hit, object_is_free(b));
    if (!c.hit) {
      step(60);
      EXPECT_TRUE(object_is_free(b)) << "freed past the near line";
      EXPECT_EQ(0, player_exploding);
    }
  }
}

TEST_F(PlayerStep, AReturningBulletSparesTheShipInAReplay) {
  demo_playback = 1;
  demo_step_count = 100;
  i16 b = put(player_bullets[0], 22, SHIP_X, -9.5, SHIP_Z - 0.6, {{P4, 51}, {P11, 75}});
  step();
  EXPECT_EQ(0, player_exploding);
  // Unlike an enemy bullet, which ends on the ship even in a replay, a returning bullet flies on
  // when the ship is spared.
  EXPECT_FALSE(object_is_free(b));
}

TEST_F(PlayerStep, ShotEnemiesScoreByTheirSpriteAndLeaveWrecksAndPowerUps) {
  struct Case {
    int index;
    i16 sprite;
    i32 round;
    i32 points;
    i32 sound;
    int alive_change;
    i16 faller_sprite;  // 0: nothing falls
  };
  // Sprites 45 and 49 score 100, 50 and 60 score 150, and 40 scores 200 and leaves a wreck. From
  // round 1 on the points are doubled and not raised further: round 2 gives 400 for sprite 40. The
  // mothership at entry 10 gives 1000 without lowering the count of enemies alive. Entry 11 gives
  // nothing but is removed all the same.
  const Case cases[] = {
      {0, 45, 0, 100, 14, -1, 0},    {3, 49, 0, 100, 14, -1, 0},   {9, 50, 0, 150, 14, -1, 0},
      {2, 60, 1, 300, 14, -1, 0},    {0, 40, 0, 200, 20, -1, 39},  {1, 40, 2, 400, 20, -1, 39},
      {10, 17, 0, 1000, 18, 0, 77},  {10, 17, 1, 2000, 18, 0, 77}, {11, 45, 0, 0, 0, 0, 0},
  };
  demo_playback = 1;  // the power-up's kind comes from the table
  demo_step_count = 1000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    park_all(particles, GAME_PARTICLE_COUNT);
    game_test_sounds().clear();
    Rand_Table[0] = 6;  // AND 3 = 2: sprite 77, the power-up of weapon 3
    rand_index = 0;
    rand_count = 1;
    score = score_snapshot = 0;
    enemies_alive = 100;
    game_round = c.round;
    i16 b = put(player_bullets[0], 20, SHIP_X, -9.5, 1100.0, {{P4, 0}, {P11, 100}});
    // The bullet moves to 1099.7 in the step and the enemy stands at 1100.6, so they are 0.9 apart
    // in depth and 1.4 to the side, both just inside the reach.
    i16 e = put(enemies[c.index], c.sprite, SHIP_X + 1.4, -10.0, 1099.7 + 0.9);
    step();
    EXPECT_TRUE(object_is_free(e));
    EXPECT_TRUE(object_is_free(b));
    EXPECT_EQ(c.points, score);
    EXPECT_EQ(100 + c.alive_change, enemies_alive);
    if (c.sound)
      EXPECT_EQ(std::vector<i32>{c.sound}, game_test_sounds());
    else
      EXPECT_TRUE(game_test_sounds().empty());
    ASSERT_EQ(1, live_particles());
    const world_object &part = objects[particles[0]];
    EXPECT_GE(part.sprite, 80);
    EXPECT_LE(part.sprite, 84);
    EXPECT_EQ(SHIP_X + 1.4, part.x);
    EXPECT_NEAR(1100.6, part.z, 1e-9);
    EXPECT_EQ(c.faller_sprite ? 1 : 0, live_enemy_bullets());
    // A wreck needs no random number. A power-up takes exactly one, and a change in that count
    // would put recorded games out of step.
    EXPECT_EQ(c.faller_sprite == 77 ? 1 : 0, rand_index);
    if (c.faller_sprite) {
      const world_object &f = objects[enemy_bullets[0]];
      EXPECT_EQ(c.faller_sprite, f.sprite);
      EXPECT_EQ(SHIP_X + 1.4, f.x);
      if (c.faller_sprite == 39) {
        EXPECT_EQ(20, f.parameters[P4]);
        EXPECT_EQ(45, f.parameters[P7]);
        EXPECT_EQ(82, f.parameters[P5]) << "85, less a step of smoke";
        EXPECT_EQ(-10.0, f.y);
        // The wreck falls in the step in which it appears: 45 * 0.3 / 100 = 0.135 units.
        EXPECT_NEAR(1100.6 + 45 * DT / 100, f.z, 1e-9);
      } else {
        EXPECT_EQ(53, f.parameters[P4]);
        EXPECT_EQ(25, f.parameters[P7]);
        EXPECT_EQ(85, f.parameters[P5]);
        EXPECT_EQ(-10.0, f.y);
        EXPECT_NEAR(1100.6 + 25 * DT / 100, f.z, 1e-9);
      }
    }
  }
}

TEST_F(PlayerStep, EachPowerUpKindComesFromItsDraw) {
  demo_playback = 1;
  demo_step_count = 1000;
  // The two lowest bits of the draw choose the sprite, 73 + 2 * bits: 7 and 32767 both leave 3 and
  // give 79.
  const i32 draws[] = {0, 1, 2, 3, 7, 32767};
  const i16 sprites[] = {73, 75, 77, 79, 79, 79};
  for (int i = 0; i < 6; i++) {
    park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    Rand_Table[0] = draws[i];
    rand_index = 0;
    rand_count = 1;
    put(player_bullets[0], 20, SHIP_X, -9.5, 1100.0, {{P4, 0}, {P11, 100}});
    put(enemies[10], 15, SHIP_X, -11.0, 1099.7);
    step();
    const world_object &f = objects[enemy_bullets[0]];
    EXPECT_EQ(sprites[i], f.sprite) << draws[i];
    // The sprite and the kind go together: 73 is kind 51 and 79 is kind 54.
    EXPECT_EQ((sprites[i] - 71) / 2 + 50, f.parameters[P4]);
    EXPECT_EQ(1, rand_index);
  }
}

TEST_F(PlayerStep, AMothershipKillWithNoFreeEntryGivesNoPowerUpAndDrawsNothing) {
  demo_playback = 1;
  demo_step_count = 1000;
  Rand_Table[0] = 1;
  rand_count = 1;
  // Fills the whole pool with bullets that stand still far from the ship, so no entry comes free
  // during the step.
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
    put(enemy_bullets[i], 30, 31 * T, -10.0, 100.0, {{P4, 0}, {P7, 0}});
  put(player_bullets[0], 20, SHIP_X, -9.5, 1100.0, {{P4, 0}, {P11, 100}});
  put(enemies[10], 19, SHIP_X, -11.0, 1099.7);
  step();
  EXPECT_EQ(1000, score);
  // The free entry is looked for before the number is drawn. The points and the sound come
  // regardless.
  EXPECT_EQ(0, rand_index);
  EXPECT_EQ(18, game_test_sounds().at(0));
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++) EXPECT_EQ(30, objects[enemy_bullets[i]].sprite);
}

TEST_F(PlayerStep, APiercingBulletDestroysARowOfEnemiesAndFliesOn) {
  i16 b = put(player_bullets[0], 24, SHIP_X, -9.5, 1100.0, {{P4, 5}, {P5, 70}, {P11, 60}});
  // The reach to the side is 1.5, so five of the six enemies are hit in a single step and the last
  // is just outside.
  const double offsets[] = {-1.4, -0.7, 0.0, 0.7, 1.4, 1.6};
  for (int i = 0; i < 6; i++) put(enemies[i], 45, SHIP_X + offsets[i], -10.0, 1100.0);
  step();
  for (int i = 0; i < 5; i++) EXPECT_TRUE(object_is_free(enemies[i])) << i;
  EXPECT_FALSE(object_is_free(enemies[5])) << "1.6 units to the side is out of reach";
  EXPECT_FALSE(object_is_free(b));
  EXPECT_EQ(500, score);
  EXPECT_EQ(95, enemies_alive);
  EXPECT_EQ(5, sounds_of(14));
  EXPECT_EQ(5, live_particles());
}

TEST_F(PlayerStep, AnOrdinaryBulletDestroysOneEnemyOnly) {
  i16 b = put(player_bullets[0], 20, SHIP_X, -9.5, 1100.0, {{P4, 0}, {P11, 100}});
  // Two enemies in the same place show that the first entry in the pool is hit and the bullet is
  // gone before the second is compared.
  put(enemies[0], 45, SHIP_X, -10.0, 1100.0);
  put(enemies[1], 45, SHIP_X, -10.0, 1100.0);
  step();
  EXPECT_TRUE(object_is_free(enemies[0]));
  EXPECT_FALSE(object_is_free(enemies[1]));
  EXPECT_TRUE(object_is_free(b));
  EXPECT_EQ(100, score);
}

TEST_F(PlayerStep, BulletsMeetTheEnemyBulletsThatCanBeShot) {
  struct Case {
    i16 player_kind;
    i16 enemy_kind;
    double dx;
    bool hit;
    bool player_goes_on;
    std::vector<i16> fragments;  // sprites left in the enemy-bullet pool
  };
  // Kinds 2, 4 and 5 can be shot, kinds 0 and 3 cannot, and both bullets then fly on. The offsets
  // 0.6 and 0.75 lie on either side of the reach of 0.7. A shot bullet of kind 5 splits without
  // its middle part, which leaves sprites 36 and 38.
  const Case cases[] = {
      {0, 2, 0.0, true, false, {}},     {0, 4, 0.6, true, false, {}},       {0, 4, 0.75, false, true, {34}},
      {0, 0, 0.0, false, true, {30}},   {0, 3, 0.0, false, true, {33}},     {0, 5, 0.0, true, false, {36, 38}},
      {5, 2, 0.0, true, true, {}},      {5, 5, 0.3, true, true, {36, 38}},
  };
  const i16 sprite_of[] = {30, 31, 32, 33, 34, 35};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.player_kind) + " against " + std::to_string(c.enemy_kind));
    park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
    park_all(particles, GAME_PARTICLE_COUNT);
    game_test_sounds().clear();
    score = score_snapshot = 0;
    game_round = 0;
    // The bullet moves from 1100.3 to 1100.0 while the enemy bullet stands at 1100.5, so 0.5 units
    // separate them when they are compared.
    i16 b = put(player_bullets[0], c.player_kind == 5 ? 24 : 20, SHIP_X, -9.5, 1100.3,
                {{P4, c.player_kind}, {P5, 70}, {P11, 100}});
    put(enemy_bullets[0], sprite_of[c.enemy_kind], SHIP_X + c.dx, -9.5, 1100.5,
        {{P4, c.enemy_kind}, {P5, (int)SHIP_X * 10}, {P7, 0}});
    step();
    EXPECT_EQ(c.hit ? 10 : 0, score);
    EXPECT_EQ(c.hit ? 1 : 0, sounds_of(15));
    EXPECT_EQ(c.hit ? 1 : 0, live_particles());
    EXPECT_EQ(c.player_goes_on, !object_is_free(b));
    std::vector<i16> left;
    for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
      if (!object_is_free(enemy_bullets[i])) left.push_back(objects[enemy_bullets[i]].sprite);
    EXPECT_EQ(c.fragments, left);
  }
  game_round = 1;
  park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
  score = score_snapshot = 0;
  put(player_bullets[0], 20, SHIP_X, -9.5, 1100.3, {{P4, 0}, {P11, 100}});
  put(enemy_bullets[0], 32, SHIP_X, -9.5, 1100.5, {{P4, 2}, {P7, 0}});
  step();
  EXPECT_EQ(20, score) << "doubled from the second round";
}

// Every meeting of the step has its own reach sideways and in depth; the
// objects stand still here (speed 0), so the distances are those compared.
TEST_F(PlayerStep, EachMeetingHasItsReach) {
  enum Meeting { kEnemy, kEnemyBullet, kShipByEnemyBullet, kShipByReturningBullet };
  struct Case {
    Meeting meeting;
    double dx, dz;
    bool hit;
  };
  // The cases lie 0.01 inside and outside each limit: 1.5 by 1.0 for an enemy, 0.7 both ways for
  // an enemy bullet, 1.8 by 1.1 for the ship and an enemy bullet, and 1.0 both ways for the ship
  // and a returning bullet.
  const Case cases[] = {
      {kEnemy, 1.49, 0.99, true},
      {kEnemy, -1.49, -0.99, true},
      {kEnemy, 1.51, 0.0, false},
      {kEnemy, 0.0, 1.01, false},
      {kEnemy, 0.0, -1.01, false},
      {kEnemyBullet, 0.69, 0.69, true},
      {kEnemyBullet, -0.69, -0.69, true},
      {kEnemyBullet, 0.71, 0.0, false},
      {kEnemyBullet, 0.0, 0.71, false},
      {kEnemyBullet, 0.0, -0.71, false},
      {kShipByEnemyBullet, 1.79, 1.09, true},
      {kShipByEnemyBullet, -1.79, -1.09, true},
      {kShipByEnemyBullet, 1.81, 0.0, false},
      {kShipByEnemyBullet, 0.0, 1.11, false},
      {kShipByEnemyBullet, 0.0, -1.11, false},
      {kShipByReturningBullet, 0.99, 0.99, true},
      {kShipByReturningBullet, -0.99, -0.99, true},
      {kShipByReturningBullet, 1.01, 0.0, false},
      {kShipByReturningBullet, 0.0, 1.01, false},
      {kShipByReturningBullet, 0.0, -1.01, false},
  };
  const double z0 = 1100.0;  // between the far line and the bunkers
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.meeting) + ": " + std::to_string(c.dx) + ", " + std::to_string(c.dz));
    park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
    park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    park_all(enemies, GAME_ENEMY_COUNT);
    park_all(particles, GAME_PARTICLE_COUNT);
    // An earlier case may have destroyed the ship and moved it off the field, where no later
    // bullet could reach it.
    player_exploding = 0;
    player_y = -10.0f;
    score = score_snapshot = 0;
    i16 target = -1;
    switch (c.meeting) {
      case kEnemy:
        put(player_bullets[0], 20, SHIP_X, -9.5, z0, {{P4, 0}, {P11, 0}});
        target = put(enemies[0], 45, SHIP_X + c.dx, -10.0, z0 + c.dz);
        break;
      case kEnemyBullet:
        put(player_bullets[0], 20, SHIP_X, -9.5, z0, {{P4, 0}, {P11, 0}});
        target = put(enemy_bullets[0], 35, SHIP_X + c.dx, -9.5, z0 + c.dz, {{P4, 5}, {P7, 0}});
        break;
      case kShipByEnemyBullet:
        put(enemy_bullets[0], 30, SHIP_X + c.dx, -9.5, SHIP_Z + c.dz, {{P4, 0}, {P7, 0}});
        break;
      case kShipByReturningBullet:
        put(player_bullets[0], 22, SHIP_X + c.dx, -9.5, SHIP_Z + c.dz, {{P4, 51}, {P11, 0}});
        break;
    }
    step();
    if (c.meeting == kEnemy || c.meeting == kEnemyBullet) {
      EXPECT_EQ(c.hit, object_is_free(player_bullets[0]));
      EXPECT_EQ(c.hit ? (c.meeting == kEnemy ? 100 : 10) : 0, score);
      if (c.meeting == kEnemy) {
        EXPECT_EQ(c.hit, object_is_free(target));
      } else {
        // The target's entry is not free after a hit. It is released by the split and taken again
        // at once by the first fragment, so the sprite is what tells a hit from a miss.
        EXPECT_EQ(c.hit ? 36 : 35, objects[target].sprite) << "split where it was shot";
      }
    } else {
      EXPECT_EQ(c.hit ? 1 : 0, player_exploding);
    }
  }
}

// The particles' numbers come from the C library's generator in a fixed order;
// each site hands its draws to the particle's fields as its own mapping.
TEST_F(PlayerStep, EachParticleTakesItsDrawsInOrder) {
  step();  // the ground
  struct Expected {
    i16 sprite, size, rise_rate, age_rate;
  };
  // A place that starts a particle: how many numbers it draws, how to bring it about, and how the
  // particle's values follow from those numbers.
  struct Site {
    const char *name;
    int draws;
    std::function<void()> run;
    std::function<Expected(const int *r)> expect;
  };
  const Site sites[] = {
      {"a shot enemy", 4,
       [] {
         put(player_bullets[0], 20, SHIP_X, -9.5, 1100.0, {{P4, 0}, {P11, 0}});
         put(enemies[0], 45, SHIP_X, -10.0, 1100.0);
         step();
       },
       [](const int *r) {
         // The order matters and not just the formulas. The first draw chooses one of sprites 80
         // to 84, the second the ageing rate (2 or 3), the third the size (12 to 18) and the
         // fourth the rise rate (6 to 15).
         return Expected{(i16)(80 + r[0] % 5), (i16)(r[2] % 7 + 12), (i16)(r[3] % 10 + 6), (i16)(r[1] % 2 + 2)};
       }},
      {"a shot enemy bullet", 2,
       [] {
         put(player_bullets[0], 20, SHIP_X, -9.5, 1100.0, {{P4, 0}, {P11, 0}});
         put(enemy_bullets[0], 32, SHIP_X, -9.5, 1100.0, {{P4, 2}, {P7, 0}});
         step();
       },
       [](const int *r) { return Expected{(i16)(80 + r[1] % 5), 4, (i16)(r[0] % 4 + 3), 2}; }},
      {"a wreck's smoke", 2,
       [] {
         // The smoke counter loses 3 a step, so starting it at 3 makes this one step give one
         // puff.
         put(enemy_bullets[0], 39, 31 * T, -10.0, 1000.0, {{P4, 20}, {P5, 3}, {P7, 0}});
         step();
       },
       [](const int *r) { return Expected{(i16)(85 + r[1] % 5), 3, 3, (i16)(r[0] % 2 + 1)}; }},
      {"a piercing bullet's smoke", 1,
       [] {
         // The sprite is 95 plus the puff counter, here 95 + 2 = 97. It is not drawn, which leaves
         // one draw for the ageing rate.
         put(player_bullets[0], 24, 31 * T, -9.5, 1100.0, {{P4, 5}, {P5, 3}, {P6, 2}, {P11, 0}});
         step();
       },
       [](const int *r) { return Expected{97, 3, 3, (i16)(r[0] % 2 + 1)}; }},
      {"a bunker's debris", 4, [] { Hit_Bunker(1, 40 * T + 1.0, -10.0, 0.0); },
       [](const int *r) {
         return Expected{(i16)(85 + r[3] % 5), (i16)(r[1] % 2 + 4), (i16)(r[0] % 10 + 6), (i16)(r[2] % 2 + 1)};
       }},
  };
  show_debris = 1;
  for (unsigned seed : {1u, 77u, 4242u}) {
    for (const Site &site : sites) {
      SCOPED_TRACE(std::string(site.name) + ", seed " + std::to_string(seed));
      park_all(player_bullets, GAME_PLAYER_BULLET_COUNT);
      park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
      park_all(enemies, GAME_ENEMY_COUNT);
      park_all(particles, GAME_PARTICLE_COUNT);
      int r[4];
      // Seeding, reading the numbers ahead and seeding again with the same value lets the code
      // under test draw exactly the numbers already known here.
      plat_srand(seed);
      for (int i = 0; i < site.draws; i++) r[i] = plat_rand();
      plat_srand(seed);
      site.run();
      ASSERT_EQ(1, live_particles());
      const world_object &o = objects[particles[0]];
      const Expected e = site.expect(r);
      EXPECT_EQ(e.sprite, o.sprite);
      EXPECT_EQ(e.size, o.parameters[P5]);
      EXPECT_EQ(e.rise_rate, o.parameters[P8]);
      EXPECT_EQ(e.age_rate, o.parameters[P9]);
    }
  }
  // The five pieces of a destroyed bunker take six draws each, the first for
  // the depth and the second for the side.
  for (unsigned seed : {5u, 99u}) {
    SCOPED_TRACE(seed);
    park_all(particles, GAME_PARTICLE_COUNT);
    bunker_stage[3] = 0;
    // One hit away from the end of the stage, so a single call brings the whole bunker down a
    // stage and throws its five pieces.
    bunker_hp[3] = 1;
    int r[30];
    plat_srand(seed);
    for (int &v : r) v = plat_rand();
    plat_srand(seed);
    Hit_Bunker(0, 44 * T, -10.0, 0.0);
    ASSERT_EQ(5, live_particles());
    for (int k = 0; k < 5; k++) {
      // Piece k uses draws 6 * k to 6 * k + 5. The formulas below would fail if two draws within a
      // piece changed places.
      const int *d = r + 6 * k;
      const world_object &o = objects[particles[k]];
      EXPECT_EQ(90 + d[5] % 5, o.sprite);
      EXPECT_EQ(d[4] % 2 + 2, o.parameters[P9]);
      EXPECT_EQ(d[3] % 5 + 9, o.parameters[P5]);
      EXPECT_EQ(d[2] % 10 + 5, o.parameters[P8]);
      // The remainder by 24 spreads the pieces over the two bunker columns, 516 up to 540, and the
      // one by 12 over the depth of the row.
      EXPECT_EQ(43 * T + d[1] % 24, o.x);
      EXPECT_EQ(95 * T + d[0] % 12, o.z);
    }
    // The hit has lowered the bunker's cells by a stage. They are put back to stage 0 so that the
    // next seed starts from the same ground.
    for (int c = 43; c <= 44; c++) {
      cell(95, c).tile = (i16)(c == 43 ? 3 : 8);
      for (int k = 0; k < 4; k++) cell(95, c).top[k] = -6;
    }
  }
}

TEST_F(PlayerStep, BulletsHitTheBunkersAndThenPassWhereTheyWere) {
  step();  // the ground
  // A bullet into bunker 1 (columns 35-36) and one into the gap 37-38.
  i16 hit = put(player_bullets[0], 20, 35.5 * T, -9.5, 95 * T + 11.9, {{P4, 0}, {P11, 100}});
  i16 miss = put(player_bullets[1], 20, 37.5 * T, -9.5, 95 * T + 11.9, {{P4, 0}, {P11, 100}});
  step();
  EXPECT_TRUE(object_is_free(hit));
  EXPECT_FALSE(object_is_free(miss));
  EXPECT_EQ(7, bunker_hp[1]);
  ASSERT_EQ(1, live_particles()) << "the debris of the hit";
  const world_object &d = objects[particles[0]];
  EXPECT_GE(d.sprite, 85);
  EXPECT_LE(d.sprite, 89);
  EXPECT_NEAR(35.5 * T, d.x, 1e-9);
  // Debris starts in the middle of the bunker row, 1146, and not at the depth where the bullet
  // was.
  EXPECT_EQ(95 * T + 6, d.z);

  // Bunker 1 destroyed: later bullets fly through its cells.
  bunker_stage[1] = 2;
  bunker_hp[1] = 1;
  Hit_Bunker(0, 35 * T, -10.0, 95 * T);
  ASSERT_EQ(3, bunker_stage[1]);
  i16 through = put(player_bullets[2], 20, 35.5 * T, -9.5, 95 * T + 11.9, {{P4, 0}, {P11, 100}});
  step(10);
  EXPECT_FALSE(object_is_free(through));
  // Ten steps carry the bullet 3 units, from 1151.9 to 1148.9, well into the row that stopped the
  // first one.
  EXPECT_LT(objects[through].z, 95 * T + 10.0);
}

TEST_F(PlayerStep, AWeapon4BulletSmokesEvery20Units) {
  show_debris = 1;
  i16 b = put(player_bullets[0], 24, SHIP_X, -9.5, 1100.0, {{P4, 5}, {P5, 70}, {P6, 0}, {P11, 1}});
  // The smoke counter falls by 10 * 0.3 = 3 a step. From 70, 23 steps leave 1, and the next one
  // takes it below zero, gives a puff and sets it to 60.
  for (int s = 0; s < 23; s++) step();
  EXPECT_EQ(1, p(b, P5));
  EXPECT_EQ(0, live_particles());
  std::vector<i16> smoke;
  for (int puff = 0; puff < 6; puff++) {
    step();
    ASSERT_EQ(1, live_particles());
    smoke.push_back(objects[particles[0]].sprite);
    EXPECT_EQ(60, p(b, P5));
    EXPECT_EQ(3, p(particles[0], P5));
    park_all(particles, GAME_PARTICLE_COUNT);
    // Together with the step at the top of the loop this makes 20 steps, the time 60 takes to run
    // out. The particles are parked first so that one new puff can be told apart.
    step(19);
  }
  // The sprites go round in a cycle of five, so the sixth puff looks like the first.
  EXPECT_EQ((std::vector<i16>{95, 96, 97, 98, 99, 95}), smoke);
  show_debris = 0;
  park_all(particles, GAME_PARTICLE_COUNT);
  step(20);
  EXPECT_EQ(0, live_particles()) << "no smoke without debris";
}

// ---- Enemy bullets and power-ups -------------------------------------------------------------

TEST_F(PlayerStep, EnemyBulletsFlyEachByItsKind) {
  // The ship stands at 480, so the homing bullets that start at 456 and at 504 have to move in
  // opposite directions.
  player_x = (float)(40 * T);
  struct Case {
    i16 kind;
    double x0;
    i16 p5;
    i16 p7;
    double x1;  // after one step
  };
  // The swaying bullet keeps ten times its firing x, here 4560, and its phase in hundredths, which
  // grows by 9 in one step. The sine is in tenths of a unit as well, hence the division by 10.
  const double sway = (4560 + 15 * std::sin(0.09)) / 10;
  // Kinds 0 and 3 fly straight. Kinds 10 and 12 drift 0.0375 units a step to opposite sides. Kinds
  // 2 and 4 home in by 0.05 units a step, and a bullet 0.01 away stops at the ship's x instead of
  // swinging past it.
  const Case cases[] = {
      {0, 38 * T, 0, 25, 38 * T},
      {3, 38 * T, 0, 38, 38 * T},
      {1, 38 * T + 0.7, 4560, 25, sway},
      {10, 38 * T, 0, 25, 38 * T + DT * 0.125},
      {12, 38 * T, 0, 25, 38 * T - DT * 0.125},
      {2, 38 * T, 0, 16, 38 * T + DT / 6},
      {4, 42 * T, 0, 25, 42 * T - DT / 6},
      {4, 40 * T + 0.01, 0, 25, 40 * T},  // homing never passes the ship
      {2, 40 * T, 0, 16, 40 * T},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    i16 b = put(enemy_bullets[0], 30, c.x0, -9.5, 500.0, {{P4, c.kind}, {P5, c.p5}, {P6, 0}, {P7, c.p7}});
    step();
    EXPECT_NEAR(c.x1, objects[b].x, 1e-9);
    EXPECT_NEAR(500.0 + c.p7 * DT / 100, objects[b].z, 1e-9);
    EXPECT_EQ(c.kind == 1 ? 9 : 0, p(b, P6));
  }
}

TEST_F(PlayerStep, ASwayingBulletSwaysUpTo15UnitsAboutItsFiringX) {
  // The starting x of 456.7 is replaced at the first step by the stored 456.0 plus the sway. The
  // sway is 15 tenths, so the bullet keeps within 1.5 units of 456.
  i16 b = put(enemy_bullets[0], 31, 456.7, -9.5, 300.0, {{P4, 1}, {P5, 4560}, {P6, 0}, {P7, 25}});
  double low = 1e9, high = -1e9;
  // At 0.09 a step, 80 steps make a phase of 7.2, more than a full turn, so both extremes are
  // reached.
  for (int s = 0; s < 80; s++) {
    step();
    low = std::min(low, objects[b].x);
    high = std::max(high, objects[b].x);
  }
  EXPECT_NEAR(456.0 - 1.5, low, 0.01) << "about the firing x truncated";
  EXPECT_NEAR(456.0 + 1.5, high, 0.01);
}

TEST_F(PlayerStep, EnemyBulletsEndAtTheNearLineAndAtTheBunkers) {
  step();  // the ground
  // Both bullets start 0.01 before their line and move 0.075, so this one step carries them
  // across. Column 30 has no bunker, so the first bullet can end just at the near line.
  i16 near = put(enemy_bullets[0], 30, 30 * T, -9.5, 97 * T - 0.01, {{P4, 0}, {P7, 25}});
  i16 bunker = put(enemy_bullets[1], 30, 39.5 * T, -9.5, 95 * T - 0.01, {{P4, 0}, {P7, 25}});
  step();
  EXPECT_TRUE(object_is_free(near));
  EXPECT_TRUE(object_is_free(bunker));
  EXPECT_EQ(7, bunker_hp[2]);
  // The single particle is the bunker's debris. A bullet that ends at the near line leaves
  // nothing.
  EXPECT_EQ(1, live_particles());
}

TEST_F(PlayerStep, AnEnemyBulletDestroysTheShipUnlessItJumpsOrReplays) {
  struct Case {
    double dx;
    float jump;  // jump height before the step (the phase gives it again)
    u8 playback;
    u8 invulnerable;
    u8 hit;
  };
  const Case cases[] = {{1.7, 0, 0, 0, 1}, {1.9, 0, 0, 0, 0}, {0.0, 0, 1, 0, 0}, {0.0, 0, 0, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dx);
    player_exploding = 0;
    player_y = -10.0f;
    demo_playback = c.playback;
    demo_step_count = 100;
    invulnerable = c.invulnerable;
    game_test_sounds().clear();
    park_all(enemy_bullets, GAME_ENEMY_BULLET_COUNT);
    park_all(particles, GAME_PARTICLE_COUNT);
    // After the step the bullet is 0.925 units in front of the ship, within the reach of 1.1, so
    // the cases differ just by the side offset and the protection.
    i16 b = put(enemy_bullets[0], 30, SHIP_X + c.dx, -9.5, SHIP_Z - 1.0, {{P4, 0}, {P7, 25}});
    step();
    EXPECT_EQ(c.hit, player_exploding);
    EXPECT_EQ(c.dx < 1.8, object_is_free(b)) << "the bullet ends on the ship in every case";
    if (c.hit) {
      EXPECT_EQ(std::vector<i32>{17}, game_test_sounds());
      EXPECT_EQ(9999.0f, player_y);
      EXPECT_NEAR(100.0 - DT, explosion_timer, 1e-5) << "100, counted down in the same step";
      ASSERT_EQ(1, live_particles());
      EXPECT_EQ(80, objects[particles[0]].sprite);
      EXPECT_EQ(17, p(particles[0], P5));
    }
  }
  // High in a jump the bullet flies underneath.
  demo_playback = 0;
  invulnerable = 0;
  player_exploding = 0;
  player_y = -10.0f;
  jumping = 1;
  // The step raises the phase to 0.215, which gives a height of about 1.5 units, well clear of the
  // bullet.
  jump_phase = 0.2f;
  i16 b = put(enemy_bullets[0], 30, SHIP_X, -9.5, SHIP_Z - 1.0, {{P4, 0}, {P7, 25}});
  step();
  EXPECT_EQ(0, player_exploding);
  EXPECT_FALSE(object_is_free(b));
}

TEST_F(PlayerStep, ACaughtPowerUpGivesItsWeaponAndShots) {
  struct Case {
    i16 kind;
    u8 weapon;
    i32 shots;
  };
  for (const Case &c : {Case{51, 1, 50}, Case{52, 2, 40}, Case{53, 3, 25}, Case{54, 4, 15}}) {
    SCOPED_TRACE(c.kind);
    game_test_sounds().clear();
    weapon = 0;
    weapon_shots = 0;
    // The sprite follows from the kind, 73 for kind 51 up to 79 for kind 54. The fourth pool entry
    // is used, so the catch does not depend on being first.
    i16 b = put(enemy_bullets[3], (i16)(73 + 2 * (c.kind - 51)), SHIP_X - 1.0, -10.0, SHIP_Z - 0.5,
                {{P4, c.kind}, {P5, 85}, {P7, 25}});
    step();
    EXPECT_TRUE(object_is_free(b));
    EXPECT_EQ(c.weapon, weapon);
    EXPECT_EQ(c.shots, weapon_shots);
    EXPECT_EQ(std::vector<i32>{19}, game_test_sounds());
    EXPECT_EQ(0, player_exploding);
  }
}

TEST_F(PlayerStep, AFallingWreckDestroysTheShipAndSmokes) {
  i16 w = put(enemy_bullets[0], 39, SHIP_X, -10.0, 1000.0, {{P4, 20}, {P5, 3}, {P7, 45}});
  step();
  EXPECT_EQ(60, p(w, P5));
  ASSERT_EQ(1, live_particles());
  EXPECT_GE(objects[particles[0]].sprite, 85);
  EXPECT_LE(objects[particles[0]].sprite, 89);
  // Moved next to the ship by hand instead of falling there, which would take more than a thousand
  // steps.
  objects[w].z = SHIP_Z - 0.5;
  step();
  EXPECT_EQ(1, player_exploding);
  EXPECT_TRUE(object_is_free(w));
}

TEST_F(PlayerStep, ASplittingBulletBreaksIntoThreeNearTheBunkers) {
  // One step moves this bullet 16 * 0.3 / 100 = 0.048 units. The start is chosen so that the first
  // step ends 0.01 short of the line at 1128 and the second one crosses it.
  i16 b = put(enemy_bullets[2], 35, 30 * T, -9.5, 94 * T - 0.01 - 16 * DT / 100, {{P4, 5}, {P7, 16}});
  step();
  EXPECT_EQ(1, live_enemy_bullets()) << "short of the line it flies on whole";
  EXPECT_EQ(5, p(b, P4));
  EXPECT_NEAR(94 * T - 0.01, objects[b].z, 1e-9);
  step();
  std::vector<std::pair<i16, i16>> parts;
  for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
    if (!object_is_free(enemy_bullets[i]))
      parts.push_back({(i16)objects[enemy_bullets[i]].sprite, p(enemy_bullets[i], P4)});
  // Fragments with sprites 36, 37 and 38 have kinds 10, 11 and 12: one drifts to each side and the
  // middle one flies straight on.
  EXPECT_EQ((std::vector<std::pair<i16, i16>>{{36, 10}, {37, 11}, {38, 12}}), parts);
  EXPECT_EQ(36, objects[enemy_bullets[0]].sprite) << "the first free entries take the fragments";
  EXPECT_FALSE(object_is_free(b)) << "the split bullet's own entry is one of them";
  EXPECT_EQ(16, p(enemy_bullets[0], P7));
  // The tolerance is wider than elsewhere because a split passes the position on in single
  // precision.
  EXPECT_NEAR(94 * T - 0.01 + 16 * DT / 100, objects[enemy_bullets[0]].z, 1e-4);
}

// ---- Particles -------------------------------------------------------------------------------

TEST_F(PlayerStep, ParticlesSwellFadeRiseAndEndByAge) {
  // The first four arguments are the sprite counted from 80, the ageing rate, the size and the
  // rise rate. An age gain of 10 a step lets this particle live 15 steps.
  Spawn_Particle(0, 10, 20, 5, 400.0, -10.0, 1000.0, 0);
  Spawn_Particle(1, 10, 20, 5, 410.0, -10.0, 1000.0, 0x102);  // its own fade: the low byte
  i16 a = particles[0], f = particles[1];
  struct Row {
    int step;
    i16 size;
    i16 age;
    u8 steps;
  };
  // The size grows quickly at first and levels off at 19 just below the 20 asked for. The
  // translucency goes from 3 to 0 and back to 3, so the particle fades in and out again.
  const Row rows[] = {{1, 6, 10, 3},   {2, 7, 20, 2},   {3, 8, 30, 1},   {4, 10, 40, 0},
                      {5, 11, 50, 0},  {7, 13, 70, 0},  {8, 15, 80, 1},  {10, 16, 100, 1},
                      {11, 17, 110, 2}, {13, 19, 130, 2}, {14, 19, 140, 3}, {15, 19, 150, 3}};
  int done = 0;
  double rise = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.step);
    while (done < r.step) {
      // The height uses the rise collected before the step adds its own 5, so the value is read
      // just before the last step of a row.
      if (done + 1 == r.step) rise = p(a, P7) / 100.0;
      step();
      done++;
    }
    const world_object &o = objects[a];
    EXPECT_EQ(r.size, o.width);
    EXPECT_EQ(r.size, o.height);
    EXPECT_EQ(r.age, p(a, P4));
    EXPECT_EQ(r.steps, o.translucency);
    EXPECT_NEAR(-10 - r.size * 0.5 + rise, o.y, 1e-9);
    EXPECT_EQ(5 * r.step, p(a, P7));
    EXPECT_EQ(400.0, o.x);
    EXPECT_EQ(1000.0, o.z);
    // The second particle was given a fade of its own and keeps it at every age instead of
    // following the first one's course.
    EXPECT_EQ(2, objects[f].translucency);
  }
  // The age goes from 150 to 160. At exactly 150 the particle was still there.
  step();
  EXPECT_TRUE(object_is_free(a)) << "an age above 150 ends it";
  EXPECT_TRUE(object_is_free(f));
}

TEST_F(PlayerStep, SpawnParticleTakesTheFirstFreeEntry) {
  // Giving an object a position is enough to make its entry count as taken; no sprite is needed.
  move_object(particles[0], 1.0, 1.0, 1.0);
  Spawn_Particle(3, 2, 9, 7, 100.5, -7.9, 300.25, 0);
  const world_object &o = objects[particles[1]];
  EXPECT_EQ(83, o.sprite);
  EXPECT_EQ(100.5, o.x);
  EXPECT_EQ(-7.9, o.y);
  EXPECT_EQ(300.25, o.z);
  EXPECT_EQ(0, o.parameters[P4]);
  EXPECT_EQ(9, o.parameters[P5]);
  EXPECT_EQ(-7, o.parameters[P6]) << "y truncated toward 0";
  EXPECT_EQ(0, o.parameters[P7]);
  EXPECT_EQ(7, o.parameters[P8]);
  EXPECT_EQ(2, o.parameters[P9]);
  EXPECT_EQ(0, o.parameters[P11]);
  for (int i = 2; i < GAME_PARTICLE_COUNT; i++) move_object(particles[i], 1.0, 1.0, 1.0);
  // With the pool full the request is dropped. The last entry keeps its own position, so nothing
  // in use is overwritten.
  Spawn_Particle(0, 1, 1, 1, 5.0, 5.0, 5.0, 0);
  EXPECT_EQ(GAME_PARTICLE_COUNT, live_particles());
  EXPECT_EQ(1.0, objects[particles[GAME_PARTICLE_COUNT - 1]].x) << "no entry is taken twice";
}

TEST_F(PlayerStep, AnOptionalParticleLeavesTenEntriesForTheOthers) {
  struct Case {
    int busy;
    bool starts;
  };
  // With 20 entries busy one more is still started, with 21 none is, although the pool has room
  // left.
  for (const Case &c : {Case{19, true}, Case{20, true}, Case{21, false}}) {
    park_all(particles, GAME_PARTICLE_COUNT);
    for (int i = 0; i < c.busy; i++) move_object(particles[i], 1.0, 1.0, 1.0);
    // The -1 in the last place marks the particle as optional. It is a request and not a fade
    // value, and is not stored as one.
    Spawn_Particle(5, 1, 3, 3, 50.0, -10.0, 60.0, -1);
    EXPECT_EQ(c.busy + (c.starts ? 1 : 0), live_particles()) << c.busy;
    if (c.starts) {
      EXPECT_EQ(0, p(particles[c.busy], P11)) << "it starts with fade 0";
    }
  }
}

// ---- Bunkers ---------------------------------------------------------------------------------

TEST_F(PlayerStep, ABunkerTakesEightHitsAStageAndIsGoneAfter24) {
  step();  // the ground
  show_debris = 0;
  const int row = 95;
  const double y = -10.0;
  for (int b = 0; b < 4; b++) {
    SCOPED_TRACE(b);
    const int column = 31 + 4 * b;
    // Hits 1 to 7 lower the count from 8 to 1. The eighth starts the next stage with 8 again. The
    // 24th ends stage 3, where the count stays 0.
    for (int hit = 1; hit <= 24; hit++) {
      // Parked before each hit so that the five pieces of a finished stage are the only particles
      // and take the first entries.
      park_all(particles, GAME_PARTICLE_COUNT);
      game_test_sounds().clear();
      Hit_Bunker(0, (column + 1) * T + 3.0, y, 0.0);
      const bool stage_ends = hit % 8 == 0;
      const int stage = hit / 8;
      EXPECT_EQ(stage, bunker_stage[b]);
      EXPECT_EQ(stage_ends ? (stage < 3 ? 8 : 0) : 8 - hit % 8, bunker_hp[b]);
      EXPECT_EQ(stage_ends ? std::vector<i32>{16} : std::vector<i32>{}, game_test_sounds());
      EXPECT_EQ(stage_ends ? 5 : 0, live_particles());
      for (int k = 0; stage_ends && k < 5; k++) {
        const world_object &o = objects[particles[k]];
        EXPECT_GE(o.sprite, 90);
        EXPECT_LE(o.sprite, 94);
        EXPECT_GE(o.x, column * T);
        EXPECT_LT(o.x, (column + 2) * T);
        // The pieces start lower as the bunker shrinks: at -7 for the first stage that ends, then
        // -8 and -9.
        EXPECT_EQ(y + 3.0 - (stage - 1), o.y);
        EXPECT_GE(o.z, row * T);
        EXPECT_LT(o.z, (row + 1) * T);
        EXPECT_GE(o.parameters[P5], 9);
        EXPECT_LE(o.parameters[P5], 13);
      }
      // Tiles by stage, left and right column. The tops go -6, -7, -8 and then drop to -10, the
      // height of a gap.
      const i16 tiles[4][2] = {{3, 8}, {4, 9}, {5, 10}, {2, 7}};
      const i16 top = stage < 3 ? -6 - stage : -10;
      for (int c = 0; c < 2; c++) {
        EXPECT_EQ(tiles[stage][c], cell(row, column + c).tile) << hit;
        for (int k = 0; k < 4; k++) EXPECT_EQ(top, cell(row, column + c).top[k]);
      }
    }
    if (b < 3) {
      // The neighbouring gap column had tile 1 while the bunker stood beside it. The last bunker
      // has plain ground to its right, which has to stay as it is.
      EXPECT_EQ(6, cell(row, column + 2).tile) << "the gap beside it opens";
    }
  }
  EXPECT_EQ(0, cell(row, 45).tile) << "nothing to the right of the last bunker";
  // A bunker that is gone takes no more hits.
  show_debris = 1;
  game_test_sounds().clear();
  park_all(particles, GAME_PARTICLE_COUNT);
  Hit_Bunker(1, 32 * T, y, 0.0);
  EXPECT_EQ(3, bunker_stage[0]);
  EXPECT_EQ(0, bunker_hp[0]);
  EXPECT_EQ(0, live_particles());
  EXPECT_TRUE(game_test_sounds().empty());
}

TEST_F(PlayerStep, ABunkerHitThrowsDebrisWhenAskedAndShown) {
  step();
  struct Case {
    u8 debris;
    i32 shown;
    int particles;
  };
  // Debris needs both the caller's request and the player's setting; either one missing suppresses
  // it.
  for (const Case &c : {Case{1, 1, 1}, Case{1, 0, 0}, Case{0, 1, 0}}) {
    park_all(particles, GAME_PARTICLE_COUNT);
    show_debris = c.shown;
    bunker_stage[2] = 1;  // the debris starts lower as the bunker wears down
    Hit_Bunker(c.debris, 40 * T + 1.0, -10.0, 0.0);
    ASSERT_EQ(c.particles, live_particles());
    if (c.particles) {
      const world_object &o = objects[particles[0]];
      EXPECT_GE(o.sprite, 85);
      EXPECT_LE(o.sprite, 89);
      EXPECT_EQ(40 * T + 1.0, o.x);
      EXPECT_EQ(-10.0, o.y);
      EXPECT_EQ(95 * T + 6, o.z);
      EXPECT_GE(o.parameters[P5], 4);
      EXPECT_LE(o.parameters[P5], 5);
    }
  }
}

TEST_F(PlayerStep, AHitBesideTheFourBunkersHitsNothing) {
  step();
  // The bunker's number is (column - 31) / 4. Column 26.9 gives -1.03, which truncates to -1, and
  // x = 47 * 12 + 1 gives just over 4. Both are outside 0 to 3, so nothing is hit.
  for (double x : {20 * T, 26.9 * T, 47 * T + 1, 60 * T, -5.0}) {
    Hit_Bunker(1, x, -10.0, 0.0);
    SCOPED_TRACE(x);
    for (int b = 0; b < 4; b++) EXPECT_EQ(8, bunker_hp[b]);
    EXPECT_EQ(0, live_particles());
  }
  // Up to four columns left of the first bunker a hit still counts for it
  // (the index truncates toward 0).
  Hit_Bunker(0, 27.1 * T, -10.0, 0.0);
  EXPECT_EQ(7, bunker_hp[0]);
}

TEST_F(PlayerStep, ALandedFormationWearsAllFourBunkersDown) {
  step();
  formation_landed = 1;
  // The next hit of the landed formation is due at once, so a single step takes one hit off each
  // bunker.
  landed_hit_timer = 0;
  show_debris = 1;
  step();
  for (int b = 0; b < 4; b++) EXPECT_EQ(7, bunker_hp[b]);
  EXPECT_EQ(0, live_particles()) << "the formation's hits throw no debris";
}

// ---- Split, hit, depth light -----------------------------------------------------------------

TEST_F(PlayerStep, SplitBulletMakesTheFragmentsInTheFirstFreeEntries) {
  struct Case {
    u8 without_middle;
    int free_before;  // free entries besides the split bullet's own
    std::vector<i16> sprites;
  };
  // The split bullet's own entry is released first, so even a full pool has room for one fragment.
  // Where there is not enough room the later fragments are left out.
  const Case cases[] = {{0, 5, {36, 37, 38}}, {1, 5, {36, 38}}, {0, 0, {36}}, {0, 1, {36, 37}}};
  for (const Case &c : cases) {
    for (int i = 0; i < GAME_ENEMY_BULLET_COUNT; i++)
      put(enemy_bullets[i], 30, 31 * T, -10.0, 100.0, {{P4, 0}, {P7, 0}});
    // The free entries come after entry 4, so the order of the fragments shows that the pool is
    // searched from its start.
    for (int i = 0; i < c.free_before; i++) park_object(enemy_bullets[10 + i]);
    // Neither 100.1 nor 900.3 can be held exactly in single precision, which makes the rounding
    // visible in the checks below.
    put(enemy_bullets[4], 35, 100.1, -9.5, 900.3, {{P4, 5}, {P7, 16}});
    Split_Bullet(4, c.without_middle);
    std::vector<int> entries = {4};
    for (int i = 0; i < c.free_before; i++) entries.push_back(10 + i);
    for (size_t k = 0; k < c.sprites.size(); k++) {
      const world_object &o = objects[enemy_bullets[entries[k]]];
      EXPECT_EQ(c.sprites[k], o.sprite);
      // Sprites 36, 37 and 38 less 26 are the kinds 10, 11 and 12.
      EXPECT_EQ(c.sprites[k] - 26, o.parameters[P4]);
      EXPECT_EQ(16, o.parameters[P7]);
      EXPECT_EQ((double)100.1f, o.x) << "the position is kept in single precision";
      EXPECT_EQ((double)900.3f, o.z);
      EXPECT_EQ(-9.5, o.y);
    }
    EXPECT_EQ(GAME_ENEMY_BULLET_COUNT - 1 - c.free_before + (int)c.sprites.size(), live_enemy_bullets());
  }
}

TEST_F(PlayerStep, SetDepthLightDarkensFarObjects) {
  depth_light_ref = (float)(93 * T);
  struct Case {
    double z;
    u8 light;
  };
  // The results fit one level lost for every 1.5 units behind the reference depth of 1116. At 1101
  // that is 10 levels, so 15 becomes 5. The light does not go below 4 far away or above 15 in
  // front.
  const Case cases[] = {{1116.0, 15}, {1110.0, 11}, {1108.6, 10}, {1101.0, 5},
                        {1099.5, 4},  {500.0, 4},   {1200.0, 15}};
  for (const Case &c : cases) {
    move_object(enemies[0], 400.0, -10.0, c.z);
    Set_Depth_Light(enemies[0]);
    EXPECT_EQ(c.light, objects[enemies[0]].light_b) << c.z;
  }
  park_object(enemies[1]);
  objects[enemies[1]].light_b = 9;
  Set_Depth_Light(enemies[1]);
  EXPECT_EQ(9, objects[enemies[1]].light_b) << "a free object keeps its light";
}

TEST_F(PlayerStep, TheStepLightsEnemiesAndBulletsByDepthButNotTheMothership) {
  put(enemies[0], 45, 400.0, -10.0, 1101.0);
  put(enemies[10], 15, 400.0, -11.0, 500.0);  // the mothership, far away
  // An entry beyond the ten of the formation is lit as well, so the step goes through the whole
  // enemy pool and leaves out the mothership.
  put(enemies[59], 45, 400.0, -10.0, 500.0);
  // A value the formula would not touch on a free object, to show that parked enemies are passed
  // over.
  park_object(enemies[5]);
  objects[enemies[5]].light_b = 9;
  // The bullets have speed 0, so the depths given here are the ones their light is worked out
  // from.
  put(enemy_bullets[7], 30, 400.0, -9.5, 1110.0, {{P4, 0}, {P7, 0}});
  put(player_bullets[3], 20, 380.0, -9.5, 1108.6, {{P4, 0}, {P11, 0}});
  step();
  EXPECT_EQ((float)(93 * T), depth_light_ref);
  EXPECT_EQ(5, objects[enemies[0]].light_b);
  EXPECT_EQ(15, objects[enemies[10]].light_b);
  EXPECT_EQ(4, objects[enemies[59]].light_b);
  EXPECT_EQ(9, objects[enemies[5]].light_b);
  EXPECT_EQ(11, objects[enemy_bullets[7]].light_b);
  EXPECT_EQ(10, objects[player_bullets[3]].light_b);
}

TEST_F(PlayerStep, PlayerHitIsIgnoredWhileInvulnerableOrReplaying) {
  struct Case {
    u8 invulnerable, playback, hit;
  };
  for (const Case &c : {Case{0, 0, 1}, Case{1, 0, 0}, Case{0, 1, 0}}) {
    player_exploding = 0;
    player_y = -10.0f;
    explosion_timer = 0;
    invulnerable = c.invulnerable;
    demo_playback = c.playback;
    game_test_sounds().clear();
    park_all(particles, GAME_PARTICLE_COUNT);
    // Called directly and not through a step, so the explosion timer reads the full 100, without
    // the 0.3 a step would take off.
    Player_Hit();
    EXPECT_EQ(c.hit, player_exploding);
    // A hit that is ignored must leave everything as it was: the height, the timer, the sounds and
    // the particles.
    EXPECT_EQ(c.hit ? 9999.0f : -10.0f, player_y);
    EXPECT_EQ(c.hit ? 100.0f : 0.0f, explosion_timer);
    EXPECT_EQ(c.hit ? std::vector<i32>{17} : std::vector<i32>{}, game_test_sounds());
    ASSERT_EQ(c.hit ? 1 : 0, live_particles());
    if (c.hit) {
      const world_object &o = objects[particles[0]];
      EXPECT_EQ(80, o.sprite);
      EXPECT_EQ(SHIP_X, o.x);
      EXPECT_EQ(-10.0, o.y) << "at the ship before it leaves the field";
      EXPECT_EQ(SHIP_Z, o.z);
      EXPECT_EQ(17, o.parameters[P5]);
      EXPECT_EQ(10, o.parameters[P8]);
      EXPECT_EQ(1, o.parameters[P9]);
    }
  }
}

}  // namespace
