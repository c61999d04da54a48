/*
 * Answers page requests from brotli-compressed files held in memory. A request path is decoded,
 * tried under a few names in the hash table, unpacked, and for HTML given a content security
 * policy widened by hashes. AssetTable resolves a path with one hash and one comparison; its slots
 * and seed belong together, since with_index picks a seed under which no two entries share a slot.
 * A missing or corrupt asset gives an empty optional, while a duplicate path throws as the index
 * is built.
 */
#include "app_context/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "common/text.h"
#include "common/url.h"

namespace vornu::app_context {

// Takes slots and seed as given, without checking them. A slot is an index into the entries or -1;
// with a seed that does not fit, find misses entries but does not return a wrong one.
AssetTable::AssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::int32_t> slots, std::uint32_t seed,
                       AssetPolicyHashes hashes)
    : entries_(std::move(entries)), slots_(std::move(slots)), seed_(seed), hashes_(std::move(hashes)) {}

AssetTable AssetTable::with_index(std::vector<EmbeddedAsset> entries, AssetPolicyHashes hashes) {
  // Two entries with one path would clash under every seed.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[i].path == entries[j].path) throw std::invalid_argument("duplicate asset path");
    }
  }
  // Tries 100000 seeds at one size, then doubles it: three entries start with 3 slots, then 6,
  // then 12. The loop ends only on a seed without a clash, which is why duplicates are refused
  // first. An empty list still gets one slot, so the modulo has a divisor.
  for (std::size_t slot_count = std::max<std::size_t>(entries.size(), 1);; slot_count *= 2) {
    for (std::uint32_t seed = 0; seed < 100000; ++seed) {
      std::vector<std::int32_t> slots(slot_count, -1);
      bool clash = false;
      for (std::size_t i = 0; i < entries.size() && !clash; ++i) {
        auto& slot = slots[hash(entries[i].path, seed) % slot_count];
        // Read before the slot is overwritten; after a clash the whole slot vector is discarded
        // with its seed.
        clash = slot != -1;
        slot = static_cast<std::int32_t>(i);
      }
      if (!clash) return AssetTable(std::move(entries), std::move(slots), seed, std::move(hashes));
    }
  }
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  const std::int32_t index = slots_[hash(path, seed_) % slots_.size()];
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return nullptr;
  const EmbeddedAsset& entry = entries_[static_cast<std::size_t>(index)];
  // An unknown path also hashes to some slot, perhaps an occupied one, so the path itself must be
  // compared. The pointer is good only while the table lives.
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  const EmbeddedAsset* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->data, entry->plain_size);
}

const std::vector<PolicyHash>& AssetTable::page_hashes(std::string_view path) const {
  // Static, so that the reference returned for a page without hashes outlives the call.
  static const std::vector<PolicyHash> none;
  const auto it = hashes_.per_page.find(std::string(path));
  return it == hashes_.per_page.end() ? none : it->second;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data, std::size_t size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.reserve(size_hint);
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  // Starts in this state so that the loop is entered. All input is offered at once, so a decoder
  // asking for more has a stream cut short, and the loop ends as on an error. An output of 40000
  // bytes comes in pieces of 16384, 16384 and 7232.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream, or a stream cut short, are corrupt data.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

namespace {

std::vector<std::string> sources_of(const std::vector<PolicyHash>& hashes, PolicyHashKind kind) {
  std::vector<std::string> out;
  for (const auto& h : hashes) {
    if (h.kind == kind) out.push_back(h.source);
  }
  return out;
}

}  // namespace

std::string decode_request_path(std::string_view request_path) {
  // Removed before decoding and only once: "/" becomes empty, while an encoded slash at the end
  // stays.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  return text::lossy_utf8(url::percent_decode(request_path));
}

std::string extend_csp(std::string_view csp, const std::vector<std::string>& script_sources,
                       const std::vector<std::string>& style_sources) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  while (start <= csp.size()) {
    const std::size_t end = csp.find(';', start);
    std::string_view part = csp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (part.starts_with(' ')) part.remove_prefix(1);
    while (part.ends_with(' ')) part.remove_suffix(1);
    if (!part.empty()) directives.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto extend = [&](std::string_view name, const std::vector<std::string>& sources) {
    if (sources.empty()) return;
    for (auto& d : directives) {
      // Matches the whole name: script-src-elem is not taken for script-src, because a space must
      // follow the name.
      if (d == name || (d.starts_with(name) && d.size() > name.size() && d[name.size()] == ' ')) {
        for (const auto& s : sources) d += " " + s;
        return;
      }
    }
    // The new directive holds the given sources alone, and browsers then no longer fall back to
    // default-src for that kind.
    std::string added(name);
    for (const auto& s : sources) added += " " + s;
    directives.push_back(std::move(added));
  };
  extend("script-src", script_sources);
  extend("style-src", style_sources);
  std::string out;
  for (std::size_t i = 0; i < directives.size(); ++i) out += (i ? "; " : "") + directives[i];
  return out;
}

std::optional<AssetResponse> resolve_asset_request(const AssetTable& table, std::string_view request_path,
                                                   std::string_view csp,
                                                   const std::vector<std::string>& extra_script_sources) {
  const std::string decoded = decode_request_path(request_path);
  std::string name;
  if (decoded.empty()) {
    name = "index.html";
  } else {
    name = decoded.front() == '/' ? decoded.substr(1) : decoded;
  }
  const std::string key = "/" + name;
  // For "/help" the keys tried are /help, /help.html, /help/index.html and last /index.html, so an
  // unknown path gets the start page, and the lookup fails only when that is absent too.
  const EmbeddedAsset* entry = table.find(key);
  if (entry == nullptr) entry = table.find(key + ".html");
  if (entry == nullptr) entry = table.find(key + "/index.html");
  if (entry == nullptr) entry = table.find("/index.html");
  if (entry == nullptr) return std::nullopt;

  auto body = brotli_decompress(entry->data, entry->plain_size);
  if (!body) return std::nullopt;
  AssetResponse response;
  response.path = std::string(entry->path);
  response.content_type = std::string(entry->content_type);
  response.body = std::move(*body);
  if (entry->content_type == "text/html") {
    // Looked up by the entry found, not the path asked for, so a fallback to the start page gets
    // that page's hashes.
    const auto& page = table.page_hashes(entry->path);
    std::vector<std::string> scripts = sources_of(table.all_pages_hashes(), PolicyHashKind::script);
    for (auto& s : sources_of(page, PolicyHashKind::script)) scripts.push_back(std::move(s));
    for (const auto& s : extra_script_sources) scripts.push_back(s);
    std::vector<std::string> styles = sources_of(table.all_pages_hashes(), PolicyHashKind::style);
    for (auto& s : sources_of(page, PolicyHashKind::style)) styles.push_back(std::move(s));
    response.content_security_policy = extend_csp(csp, scripts, styles);
  }
  return response;
}

}  // namespace vornu::app_context
