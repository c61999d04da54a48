#pragma once
// The command dispatcher: matches a command's whole name against the declarations
// (command.h), runs the declaration's gathering and body on the main thread (Mode::Sync)
// or in a detached task on the runtime (Mode::Async; Mode::Strand on one serial strand,
// in the order received), and answers exactly once. A name that no declaration has is
// not matched: the shell answers "Command NAME not found".
//
// Adding a command: one declaration in product_commands() (lib/commands.cpp) and its
// name in config/permissions/app.json with an "allow-…" grant in config/capabilities/.
// The body is an ordinary typed function of the subsystem that owns the work; a record
// argument needs an ArgumentDecoder<T> specialisation (command.h) beside the list.
// command_manifest_test fails while the declarations and the manifest disagree.
#include <functional>
#include <memory>
#include <vector>

#include "common/app_handle.h"
#include "lib/command.h"
#include "shell/shell.h"

namespace vornu::lib {

// Where an asynchronous command's task runs; the handle's runtime by default.
using Spawner = std::function<void(std::function<void()> job)>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<AppHandle> app, std::shared_ptr<const std::vector<Command>> commands,
             Spawner spawn = {});
  ~Dispatcher();

  // The shell's invoke handler: true when the name is a declared command (the call is
  // answered, or its task spawned); false leaves it unanswered.
  bool invoke(shell::InvokeRequest request);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// invoke_handler for the shell, over a dispatcher that lives as long as the handler.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<AppHandle> app,
                                         std::shared_ptr<const std::vector<Command>> commands, Spawner spawn = {});

}  // namespace vornu::lib
