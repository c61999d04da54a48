#pragma once
// Realistic accounts for the benchmarks: lists of tasks with Chinese and English
// titles, notes of everyday length, subtasks and a share of completed tasks.
// Deterministic for a seed, so two runs measure the same data.
#include <cstdint>
#include <string>
#include <vector>

#include "sync_engine/records.h"

namespace vornu::bench {

struct AccountShape {
  int lists = 10;
  int tasks_per_list = 100;
  double completed_share = 0.3;
  double subtask_share = 0.2;
  std::uint64_t seed = 42;
  // When not zero, every task's notes are about this many bytes (the everyday notes,
  // Chinese and English, one after the other): notes of real length.
  std::size_t notes_bytes = 0;
};

struct Account {
  std::vector<sync_engine::TaskListRecord> lists;
  std::vector<sync_engine::TaskRecord> tasks;  // Google's shape: ids, positions, completion texts
};

Account generate_account(const AccountShape& shape);

// Changes about `share` of the tasks as another device would (title, notes, status).
void change_share(Account& account, double share, std::uint64_t seed);

}  // namespace vornu::bench
