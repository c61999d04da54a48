#pragma once
// The real command bodies and record decoders, bound into the dispatcher's table.
#include <memory>

#include "lib/dispatcher.h"

namespace vornu::lib {

// Every body of the product that exists in this build; a command left out is not
// matched (the shell answers "Command NAME not found").
std::shared_ptr<const CommandBodies> product_command_bodies();

// The product's invoke handler over `app`.
shell::InvokeHandler make_product_invoke_handler(std::shared_ptr<AppHandle> app);

}  // namespace vornu::lib
