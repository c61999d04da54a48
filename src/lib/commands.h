#pragma once
// The product's command declarations: one per command, each binding a typed body
// (see command.h and, for adding one, dispatcher.h).
#include <memory>
#include <vector>

#include "lib/dispatcher.h"

namespace vornu::lib {

// Every command this build answers; a name left out is "Command NAME not found".
std::shared_ptr<const std::vector<Command>> product_commands();

// The product's invoke handler over `app`.
shell::InvokeHandler make_product_invoke_handler(std::shared_ptr<AppHandle> app);

}  // namespace vornu::lib
