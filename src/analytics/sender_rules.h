#pragma once
// The rules that hold the hidden analytics sender to its own page, and the reading of
// the counts its page reports in its document title.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornu::analytics {

inline constexpr std::string_view kSenderScheme = "vrnmetrics";

// The sender's navigation filter: true only for an address of the vrnmetrics scheme,
// whatever its host, path, query or fragment (the scheme compared as an address
// parser leaves it, in lower case). WebKitGTK serves custom schemes under no HTTPS
// form, so no HTTPS host passes; neither does any other scheme.
bool filter_analytics_sender_request(std::string_view address);

// The sender's new-window handler: every request of its page to open a window
// (script calls and link targets alike) is refused.
bool refuse_sender_new_window(std::string_view address);

// The count of a "vrn-processed-" title: unsigned decimal, one optional leading "+",
// at least one digit, leading zeros allowed, at most 2^64 - 1; anything else: nothing.
std::optional<std::uint64_t> read_processed_count(std::string_view count);

}  // namespace vornu::analytics
