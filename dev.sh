#!/usr/bin/env bash
# Builds Vornu on a fresh Debian 12 machine and runs it or its tests.
#   ./dev.sh run     install what is missing, build the program (release preset), start it
#   ./dev.sh test    install what is missing, build both presets, run every test
#   ./dev.sh bench   build the release preset and run the benchmarks
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

build_packages=(build-essential cmake ninja-build pkg-config git
  libsqlite3-dev libcurl4-openssl-dev libproxy-dev nlohmann-json3-dev libsodium-dev libcpp-httplib-dev
  libasio-dev libbrotli-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  libkeybinder-3.0-dev libgtest-dev libgmock-dev libbenchmark-dev libnghttp2-dev libssl-dev)
# The interface's default language is Chinese and Debian 12 brings no CJK font:
# a small one, so that Chinese text is not drawn as boxes.
run_packages=(fonts-wqy-microhei)
test_packages=(xvfb x11-utils x11-apps imagemagick dbus-x11 gnome-keyring minisign chromium xauth openssl curl nghttp2-proxy)

install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Node.js: the machine's own one where it is new enough for the front end's pinned
# packages (the lowest version their `engines` allow), else the one pinned in
# tools/node/package-lock.json (a Node binary package and npm from the npm registry,
# checked against the lock file's hashes), installed into tools/node/node_modules and
# put first on PATH for the builds and tests. Decided before anything is built, so a
# machine that cannot run the tests says so in its first seconds. `run` asks only for
# what the front end's build loads (esbuild, Preact), which Debian 12's Node 18 meets.
pinned_node=$root/tools/node
choose_node() {  # build | tests
  local purpose=$1 need
  # Without a Node there is nothing to read the lock file with: Debian's comes first
  # (enough to decide, to build, and to install the pinned one).
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    install_packages nodejs npm
  fi
  if [ "$purpose" = build ]; then
    need=$(node tools/node/needed.mjs frontend/package-lock.json esbuild preact) || return 1
  else
    need=$(node tools/node/needed.mjs frontend/package-lock.json) || return 1
  fi
  local version=${need%% *} by=${need#* }
  if ! node tools/node/needed.mjs --satisfies "$(node -p process.versions.node)" "$version"; then
    echo "Node $(node -p process.versions.node) ($(command -v node)) is older than $version, which $by needs: installing the pinned Node into tools/node"
    if [ ! -f "$pinned_node/node_modules/.package-lock.json" ] ||
       [ "$pinned_node/package-lock.json" -nt "$pinned_node/node_modules/.package-lock.json" ]; then
      npm ci --prefix "$pinned_node" --ignore-scripts --no-audit --no-fund || return 1
    fi
    # The binary package's own folder: not every npm links a command named "node".
    local arch
    case "$(uname -m)" in x86_64) arch=x64 ;; aarch64) arch=arm64 ;; *) arch=$(uname -m) ;; esac
    if [ ! -x "$pinned_node/node_modules/node-linux-$arch/bin/node" ]; then
      echo "tools/node pins no Node for $(uname -m) Linux; install Node $version or later" >&2
      return 1
    fi
    PATH=$pinned_node/node_modules/node-linux-$arch/bin:$pinned_node/node_modules/.bin:$PATH
    export PATH
    hash -r
    if ! node tools/node/needed.mjs --satisfies "$(node -p process.versions.node)" "$version"; then
      echo "The pinned Node $(node -p process.versions.node) is older than $version, which $by needs: raise it in tools/node/package.json" >&2
      return 1
    fi
  fi
  local where from package
  where=$(command -v node)
  case "$where" in
    "$pinned_node"/*)
      from="tools/node: $(basename "$(dirname "$(dirname "$(readlink -f "$where")")")") from the npm registry, pinned in tools/node/package-lock.json" ;;
    *)
      package=$(dpkg-query -S "$(readlink -f "$where")" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
      if [ -n "$package" ]; then
        from="$where, package $package $(dpkg-query -W -f='${Version}' "$package")"
      else
        from="$where"
      fi ;;
  esac
  echo "Using Node $(node -p process.versions.node) ($from), npm $(npm --version); for the $purpose, $by asks for Node $version or later"
}

install_frontend() {
  if [ -f frontend/package-lock.json ]; then
    if [ ! -d frontend/node_modules ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
      npm ci --prefix frontend --no-audit --no-fund
    fi
  fi
}

jobs=$(nproc)

# Each phase of a command is timed (when it began, its wall clock and the CPU time of
# what it ran); the table is printed at the end, so a slow machine shows where its
# minutes went. Phases that run beside each other (`beside`) each time only their own.
phase_rows=()
started=$EPOCHREALTIME
phase() {
  local name=$1; shift
  local t0=$EPOCHREALTIME rc=0 c0 c1
  cpu_snapshot; c0=$(cpu_read)
  "$@" || rc=$?
  cpu_snapshot; c1=$(cpu_read)
  phase_rows+=("$(awk -v n="$name" -v s="$started" -v a="$t0" -v b="$EPOCHREALTIME" -v c="$c0" -v d="$c1" -v r="$rc" \
    'BEGIN { printf "%-24s %7.1f %9.1f %9.1f %s", n, a - s, b - a, d - c, (r == 0 ? "ok" : "failed") }')")
  return $rc
}
# User plus system seconds of every finished child of this shell: `times` must run in
# this shell, not in a command substitution's, so its answer goes through a file, one
# for each shell (a subshell counts only its own children).
cpu_dir=$(mktemp -d /tmp/vornu-times-XXXXXX)
cpu_file=
cpu_snapshot() {
  cpu_file=$cpu_dir/$BASHPID
  times >"$cpu_file"
}
cpu_read() {
  awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$cpu_file"
}
print_phases() {
  if [ ${#phase_rows[@]} -gt 0 ]; then
    echo "== phases on $(nproc) cores =="
    printf '%-24s %7s %9s %9s %s\n' phase 'start s' 'wall s' 'cpu s' result
    printf '%s\n' "${phase_rows[@]}"
  fi
  rm -rf "$cpu_dir"
}
trap print_phases EXIT

# beside NAME LOG COMMAND...: runs the command (phases, usually) in a subshell in the
# background, its output into LOG; `joined NAME` waits for it, prints its log and takes
# its phases' rows into the table; `apart NAME COMMAND...` runs one in a subshell in
# the foreground, its output on the screen. Each counts only its own CPU time: the
# shell adds a child's to its own count whenever it ends. Both answer the command's
# status.
declare -A beside_pids=() beside_logs=()
in_subshell() {
  local name=$1; shift
  phase_rows=()
  local rc=0
  "$@" || rc=$?
  [ ${#phase_rows[@]} -eq 0 ] || printf '%s\n' "${phase_rows[@]}" >"$cpu_dir/rows-$name"
  return $rc
}
take_rows() {
  [ ! -f "$cpu_dir/rows-$1" ] || mapfile -t -O ${#phase_rows[@]} phase_rows <"$cpu_dir/rows-$1"
}
beside() {
  local name=$1 log=$2; shift 2
  mkdir -p "$(dirname "$log")"
  (in_subshell "$name" "$@" >"$log" 2>&1 </dev/null) &
  beside_pids[$name]=$!
  beside_logs[$name]=$log
}
joined() {
  local name=$1 rc=0
  wait "${beside_pids[$name]}" || rc=$?
  echo "== $name (its output, also in ${beside_logs[$name]#"$root"/}) =="
  cat "${beside_logs[$name]}"
  take_rows "$name"
  return $rc
}
apart() {
  local name=$1 rc=0
  (in_subshell "$@") || rc=$?
  take_rows "$name"
  return $rc
}

# The front end is built with the npm chosen above (a build folder made earlier may
# remember another). Targets after the preset build only those (and what they need):
# `run` builds the program and what it loads, not the suites. With build_nice set, the
# compilers run at that lower priority.
build_nice=
build_preset() {
  local preset=$1; shift
  local targets=() lower=()
  [ $# -eq 0 ] || targets=(--target "$@")
  [ -z "$build_nice" ] || lower=(nice -n "$build_nice")
  cmake --preset "$preset" -DNPM_EXECUTABLE="$(command -v npm)" >/dev/null &&
  "${lower[@]}" cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
}

# Tests run with a private session bus and an unlocked keyring, inside temporary
# HOME and XDG folders: nothing touches the user's own data, keyring or autostart.
run_isolated() {
  local tmp
  tmp=$(mktemp -d /tmp/vornu-tests-XXXXXX)
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  XDG_RUNTIME_DIR="$tmp/runtime" \
    dbus-run-session -- sh -c 'printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec "$@"' sh "$@"
  local rc=$?
  rm -rf "$tmp"
  return $rc
}

# The browser test files share nothing (each starts its own servers, browser and
# folders), so several run at once: their time is mostly spent waiting.
e2e_jobs=$(( jobs < 2 ? 2 : (jobs > 4 ? 4 : jobs) ))
run_e2e() {
  set -o pipefail
  # The screen gets the readable report, the TAP file the one a failure is found in.
  VORNU_E2E_JOBS=$e2e_jobs VORNU_E2E_TAP="$1" VORNU_BUILD_DIR="$root/build/release" \
    run_isolated npm run e2e --prefix frontend 2>&1 | tee "${1%.tap}.log"
}

case "${1:-}" in
  run)
    install_packages "${build_packages[@]}" "${run_packages[@]}"
    choose_node build
    install_frontend
    # The program's target brings the front end it embeds and the web extension module
    # its page's process loads.
    build_preset release vornu
    exec "$root/build/release/vornu"
    ;;
  test)
    phase packages install_packages "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"
    phase node choose_node tests
    phase npm install_frontend
    if [ -f frontend/package.json ]; then
      phase frontend-unit npm test --prefix frontend
    fi
    phase build-release build_preset release
    status=0
    # The release build's tests spend most of their time waiting (on the browser, on the
    # window's pages, on stand-in servers and timers), so the sanitizer build runs beside
    # them at the lowest priority, on the cores they leave, and its suites after it at
    # that priority too. The release suites but the window tests run beside the browser
    # tests (they share no folder, server or display); the window tests, whose pages
    # must answer within seconds, run once the browser tests and the sanitizer build are
    # done (a build beside them, even at the lowest priority, held a window's first map
    # past its 30 s), with only the sanitizer suites beside them at that priority. A part
    # running beside keeps its output in a log of its own, printed whole when it ends.
    build_nice=19
    beside sanitizer-build "$root/build/debug-asan-build.log" phase build-debug-asan build_preset debug-asan
    build_nice=
    beside release-suites "$root/build/ctest-release.log" \
      phase ctest-release run_isolated ctest --preset release --label-exclude gui
    e2e_log="$root/build/e2e.tap"
    rm -f "$e2e_log"
    if [ -f frontend/package.json ] && grep -q '"e2e"' frontend/package.json; then
      apart browser-tests phase browser-tests run_e2e "$e2e_log" || status=1
    fi
    joined release-suites || status=1
    sanitizer_built=0
    joined sanitizer-build && sanitizer_built=1 || status=1
    [ $sanitizer_built -eq 0 ] ||
      beside sanitizer-suites "$root/build/debug-asan.log" phase ctest-debug-asan run_isolated nice -n 19 ctest --preset debug-asan
    # In a subshell of its own, so that its CPU time is only its own (the shell counts a
    # part running beside as its child once that part ends).
    apart release-window phase ctest-release-window run_isolated ctest --preset release --label-regex gui || status=1
    [ $sanitizer_built -eq 0 ] || joined sanitizer-suites || status=1
    # A long log buries a browser test's failure: its first lines again, at the end.
    if [ -f "$e2e_log" ] && grep -q '^ *not ok' "$e2e_log"; then
      echo "== browser tests that failed (whole report in build/e2e.tap, output in build/e2e.log) =="
      awk '/^ *not ok/ { shown = 16 } shown > 0 { print; shown-- }' "$e2e_log" | head -n 90
    fi
    exit $status
    ;;
  bench)
    install_packages "${build_packages[@]}" "${test_packages[@]}"
    choose_node tests
    install_frontend
    # The benchmarks are not part of the build's default targets: built here with it.
    build_preset release all bench/all
    if [ -x bench/run.sh ]; then exec bench/run.sh "$root/build/release"; fi
    echo "No benchmarks yet."
    ;;
  *)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac
