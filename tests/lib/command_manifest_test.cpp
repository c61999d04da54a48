// The declarations and the permission manifest name the same commands: a command
// that is declared but not granted could never be called, and a granted name without
// a declaration answers "Command NAME not found".
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "lib/commands.h"

namespace vornu::lib {
namespace {

constexpr const char* kManifest = "config/permissions/app.json";

// Granted, and declared by the parts of the product that bring their bodies: until
// then the shell answers "Command NAME not found". Take a name off when declaring it.
const std::set<std::string> kAwaitingDeclaration = {};

std::set<std::string> manifest_commands() {
  std::ifstream in(std::string(VORNU_SOURCE_DIR) + "/" + kManifest);
  std::stringstream text;
  text << in.rdbuf();
  auto manifest = json::parse(text.str());
  EXPECT_TRUE(manifest.has_value()) << kManifest;
  std::set<std::string> names;
  if (manifest) {
    for (const auto& name : manifest->at("commands")) names.insert(name.get<std::string>());
  }
  EXPECT_FALSE(names.empty()) << kManifest;
  return names;
}

// Every disagreement, as a sentence.
std::vector<std::string> disagreements(const std::vector<Command>& declared, const std::set<std::string>& manifest,
                                       const std::set<std::string>& awaiting) {
  std::vector<std::string> out;
  std::set<std::string> names;
  for (const auto& command : declared) {
    const std::string name(command.name);
    if (!names.insert(name).second) out.push_back(name + " is declared twice");
    if (!manifest.contains(name)) out.push_back(name + " is declared but not in " + kManifest);
    if (awaiting.contains(name)) out.push_back(name + " is declared: take it off the awaiting list");
  }
  for (const auto& name : manifest) {
    if (!names.contains(name) && !awaiting.contains(name)) {
      out.push_back(name + " is in " + std::string(kManifest) + " but not declared");
    }
  }
  return out;
}

TEST(CommandManifest, TheDeclarationsAndTheManifestNameTheSameCommands) {
  EXPECT_EQ(disagreements(*product_commands(), manifest_commands(), kAwaitingDeclaration),
            std::vector<std::string>{});
}

TEST(CommandManifest, ADeclarationTheManifestLacksOrAGrantWithoutDeclarationIsReported) {
  auto declared = *product_commands();
  declared.push_back(command("sync_frobnicate_task", Mode::Async,
                             [](const AppHandle&) -> Result<json::OrderedJson> { return json::OrderedJson(); }, app()));
  std::erase_if(declared, [](const Command& c) { return c.name == "sync_queue_status"; });
  // A name still awaiting its declaration once it has one.
  std::set<std::string> awaiting = kAwaitingDeclaration;
  awaiting.insert("analytics_track");
  EXPECT_EQ(disagreements(declared, manifest_commands(), awaiting),
            (std::vector<std::string>{
                "analytics_track is declared: take it off the awaiting list",
                "sync_frobnicate_task is declared but not in config/permissions/app.json",
                "sync_queue_status is in config/permissions/app.json but not declared",
            }));
}

}  // namespace
}  // namespace vornu::lib
