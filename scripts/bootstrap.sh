#!/usr/bin/env bash
# Installs everything Tarnwick needs to build, run and test on Debian 12.
# Safe to run again: installed packages are skipped; npm ci reproduces a lockfile
# only where its packages are missing or it changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev nlohmann-json3-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libegl-dev
  libsodium-dev libcurl4-openssl-dev minisign openssl
  tshark xvfb xauth dbus-x11 fonts-dejavu-core iproute2 ca-certificates
)
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $sudo apt-get update -qq
  # tshark asks whether non-root users may capture; the answer does not matter here.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page build (Vite) needs Node.js 20.19 or later; Debian 12's own nodejs (18)
# is older. Then Node comes from the npm registry's build for this platform,
# installed globally: /usr/local/bin comes before /usr/bin on the PATH.
node_version=22.24.0
node_recent() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'
}
if ! node_recent; then
  case "$(dpkg --print-architecture)" in
    amd64) node_arch=x64 ;;
    arm64) node_arch=arm64 ;;
    *) echo "bootstrap: no Node.js build for $(dpkg --print-architecture); install Node.js 20.19 or later" >&2; exit 1 ;;
  esac
  $sudo npm install -g --no-audit --no-fund --loglevel=error "node-linux-$node_arch@$node_version"
  hash -r
  if ! node_recent; then
    echo "bootstrap: Node.js $(node --version) is still too old; put /usr/local/bin before /usr/bin on the PATH" >&2
    exit 1
  fi
fi

# Node packages: every folder of ours with a lockfile. npm ci wipes and refetches
# node_modules, so it runs only where the packages are missing or the lockfile
# (or Node's version) changed since they were installed; a set-up machine starts
# at once, offline too. The stamp is written only after a complete install.
for dir in app/page tests/node; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.tarnwick-installed"
  want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1) node-$(node --version)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    continue
  fi
  echo "bootstrap: installing the node packages of $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  printf '%s\n' "$want" >"$stamp"
done
