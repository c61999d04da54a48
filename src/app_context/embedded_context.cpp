#include "app_context/embedded_context.h"

#include <cxxabi.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace vornu::app_context {

namespace {

struct Point {
  double x, y;
};

// Signed distance to the mark's rounded square (centre 512, half side 446, radius 286).
double rounded_square_distance(Point p) {
  const double half = 446.0, radius = 286.0;
  const double qx = std::abs(p.x - 512.0) - (half - radius);
  const double qy = std::abs(p.y - 512.0) - (half - radius);
  const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

double segment_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

struct Rgba {
  double r, g, b, a;
};

// The colour of the mark at one point of its 1024-unit canvas, painted in the
// mark's order: the square's fill, its outline (48 wide, straddling the edge), the
// check (78 wide, round caps and joins).
Rgba mark_colour(Point p) {
  constexpr Rgba light{0xed, 0xf3, 0xfc, 255}, blue{0x16, 0x88, 0xed, 255}, clear{0, 0, 0, 0};
  const double check = std::min(segment_distance(p, {280, 512}, {435, 667}), segment_distance(p, {435, 667}, {745, 357}));
  if (check <= 39.0) return blue;
  const double d = rounded_square_distance(p);
  if (std::abs(d) <= 24.0) return blue;
  if (d < 0) return light;
  return clear;
}

}  // namespace

WindowIcon default_window_icon() {
  WindowIcon icon;
  constexpr int samples = 4;  // 4 x 4 samples per pixel smooth the edges
  const double scale = 1024.0 / WindowIcon::kWidth;
  for (int y = 0; y < WindowIcon::kHeight; ++y) {
    for (int x = 0; x < WindowIcon::kWidth; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const Point p{(x + (sx + 0.5) / samples) * scale, (y + (sy + 0.5) / samples) * scale};
          const Rgba c = mark_colour(p);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      std::uint8_t* px = &icon.rgba[static_cast<std::size_t>((y * WindowIcon::kWidth + x) * 4)];
      if (a > 0) {
        px[0] = static_cast<std::uint8_t>(std::lround(r / a));
        px[1] = static_cast<std::uint8_t>(std::lround(g / a));
        px[2] = static_cast<std::uint8_t>(std::lround(b / a));
      }
      px[3] = static_cast<std::uint8_t>(std::lround(a / (samples * samples)));
    }
  }
  return icon;
}

EmbeddedContext build_embedded_context(AssetTable assets) {
  auto config = load_embedded_config();
  if (!config) throw std::runtime_error("embedded configuration: " + config.error());
  auto package = load_package_info(*config);
  if (!package) throw std::runtime_error("package information: " + package.error());
  // Every unknown path falls back to the entry document, so the table must hold it.
  if (assets.find("/index.html") == nullptr) throw std::runtime_error("the asset table has no /index.html");
  EmbeddedContext context{std::move(*config),
                          std::move(*package),
                          default_window_icon(),
                          embedded_permission_manifests(),
                          embedded_command_permissions(),
                          std::move(assets)};
  return context;
}

namespace {

struct ThreadJob {
  std::function<EmbeddedContext()> build;
  std::optional<EmbeddedContext> result;
  std::optional<std::string> panic;
};

// pthread_exit unwinds with an exception object that has no storage; catching it by
// reference is how the runtime expects it to be passed on, and the undefined-behaviour
// checker would report that binding as a null reference.
__attribute__((no_sanitize_undefined)) void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->result.emplace(job->build());
  } catch (abi::__forced_unwind&) {
    throw;  // pthread_exit unwinds through here; the missing result tells the caller
  } catch (const std::exception& e) {
    job->panic = e.what();
  } catch (...) {
    job->panic = "unknown exception";
  }
  return nullptr;
}

}  // namespace

Result<EmbeddedContext> run_on_context_thread(std::function<EmbeddedContext()> build, std::size_t stack_size) {
  ThreadJob job{std::move(build), std::nullopt, std::nullopt};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.panic) return fail("creating the embedded context panicked: " + *job.panic);
  if (!job.result) return fail("threads should not terminate unexpectedly");
  return std::move(*job.result);
}

Result<EmbeddedContext> run_on_context_thread() {
  return run_on_context_thread([] { return build_embedded_context(embedded_assets()); });
}

}  // namespace vornu::app_context
