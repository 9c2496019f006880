/*
 * Checks make_app_state: every cell starts empty and can be locked on its own, two states share no
 * cell, and a value written under a task's lock is still there for a later try_lock.
 */
#include <gtest/gtest.h>

#include "app/native/app_state.hpp"
#include "platform/runtime/task.hpp"

namespace tarnwick_lib::app_state_test {
namespace {

TEST(AppState, EveryCellStartsEmpty) {
  auto state = make_app_state();
  // try_lock gives a guard that tests false when the cell is already held, so on a fresh state
  // each of these must succeed.
  auto client = state->scanner.client->try_lock();
  auto config = state->scanner.current_config->try_lock();
  auto adapter = state->adapter->try_lock();
  auto device = state->sim_device->try_lock();
  auto points = state->sim_points->try_lock();
  auto tasks = state->scanner_tasks->try_lock();
  auto io = state->io->try_lock();
  // All seven locks held at once: each cell has a mutex of its own.
  ASSERT_TRUE(client && config && adapter && device && points && tasks && io);
  EXPECT_FALSE(client->get().has_value());
  EXPECT_FALSE(config->get().has_value());
  EXPECT_FALSE((*adapter)->server_state.has_value());
  EXPECT_FALSE((*adapter)->shutdown.has_value());
  EXPECT_FALSE((*adapter)->log_rx.has_value());
  EXPECT_FALSE(device->get().has_value());
  EXPECT_TRUE(points->get().empty());
  EXPECT_FALSE((*tasks)->packet_forwarder.has_value());
  EXPECT_FALSE(io->get().has_value());
  // A held cell is held for everyone.
  EXPECT_FALSE(state->scanner.client->try_lock());
}

TEST(AppState, TwoStatesShareNothing) {
  auto a = make_app_state();
  auto b = make_app_state();
  // Compares the cell handles themselves, so each state must have made its own cells.
  EXPECT_NE(a->scanner.client, b->scanner.client);
  auto held = a->io->try_lock();
  // Holding a's io cell must not block b's io cell.
  EXPECT_TRUE(b->io->try_lock());
}

TEST(AppState, CellsAreLockedByTasks) {
  auto state = make_app_state();
  // block_on runs the task to its end, so the write has landed before the try_lock below.
  platform::rt::block_on([](AppStatePtr s) -> platform::rt::Task<void> {
    auto config = co_await s->scanner.current_config->lock();
    config->emplace();
    (*config)->host = "127.0.0.1";
  }(state));
  auto config = state->scanner.current_config->try_lock();
  ASSERT_TRUE(config && config->get().has_value());
  EXPECT_EQ(config->get()->host, "127.0.0.1");
}

}  // namespace
}  // namespace tarnwick_lib::app_state_test
