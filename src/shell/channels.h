#pragma once
// Reply channels: how a command sends a page a stream of messages.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace vornu::shell {

// A channel that the page created (`new vornu.Channel(cb)`) and passed as an argument;
// the wire form of such an argument is the string "__CHANNEL__:<id>". Messages are
// numbered from 0 and arrive in the order sent. Dropping the last handle releases it.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint64_t id() const = 0;
  virtual const std::string& webview_label() const = 0;
  virtual Status send(const json::OrderedJson& message) = 0;
};

// The end notice of a channel, {"channel":ID,"end":COUNT}, sent to its page when the
// last handle is dropped: the page's bridge drops the channel once it has handed on
// COUNT messages.
json::OrderedJson channel_end_notice(std::uint64_t id, std::uint64_t count);

// The channel id inside an argument value, or nothing when it is not a channel.
std::optional<std::uint64_t> channel_id_of(const json::Json& value);

}  // namespace vornu::shell
