#!/usr/bin/env bash
# Installs whatever of one set of Debian packages is missing:
#   scripts/install-deps.sh run    what ./run.sh needs: the build of the
#                                  program and the helpers it calls
#   scripts/install-deps.sh test   all of that and what ./test.sh needs: the
#                                  test framework, clang for the fuzz targets,
#                                  the lld linker, the test and benchmark tools
# On a machine that has them all it only asks dpkg, so it costs about a second.
set -euo pipefail

RUN=(
  # build
  cmake g++ make pkg-config
  libimgui-dev libglfw3-dev libgl-dev libstb-dev libwebp-dev libspng-dev libturbojpeg0-dev libjpeg62-turbo-dev
  libcurl4-openssl-dev ca-certificates libglib2.0-dev libfontconfig-dev libfmt-dev
  # runtime helpers the program calls (README.md, "Runtime helpers")
  zenity xdg-utils
)
TEST=(
  # build: the tests and the fuzz targets, and the linker ./test.sh uses
  libgtest-dev libgmock-dev clang-14 libclang-rt-14-dev lld
  # tests
  xvfb xauth xdotool x11-utils imagemagick playerctl dbus-daemon python3-gi
  iproute2 openssl curl gupnp-tools libxml2-utils
  gir1.2-gupnp-av-1.0 gir1.2-gupnp-1.6
  # the install's checks: its desktop file and its AppStream metainfo
  desktop-file-utils appstream
)
# Servers the benchmarks measure against, each started by the bench in a
# network namespace of its own: the DLNA server and the HTTP server. Their
# packages would start them on the home network and at every boot, so they
# are installed with no service start allowed and left disabled.
declare -A PEER_SERVICE=([minidlna]=minidlna [nginx-light]=nginx)
PEERS=("${!PEER_SERVICE[@]}")

case "${1:-}" in
  run) PACKAGES=("${RUN[@]}") ;;
  test) PACKAGES=("${RUN[@]}" "${TEST[@]}" "${PEERS[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh run|test" >&2
    exit 2
    ;;
esac

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true) == "install ok installed" ]]
}

missing=()
missing_peers=()
for p in "${PACKAGES[@]}"; do
  installed "$p" && continue
  if [[ -v PEER_SERVICE[$p] ]]; then missing_peers+=("$p"); else missing+=("$p"); fi
done
all_missing=("${missing[@]}" "${missing_peers[@]}")

if ((${#all_missing[@]} == 0)); then
  exit 0
fi

# sudo's env_reset would drop an exported DEBIAN_FRONTEND, and debconf would
# ask its questions on the terminal: the variable is handed over by env.
AS_ROOT=(env DEBIAN_FRONTEND=noninteractive)
if [[ $(id -u) -ne 0 ]]; then
  # Root is asked to run this script, not apt-get: a bare apt-get would start
  # the peer servers and enable them, and debconf would ask on the terminal.
  self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
  todo="$(printf %q "$self") $1"
  if ! command -v sudo >/dev/null; then
    echo "install-deps: these packages are missing and sudo is not installed to install them:" \
      "${all_missing[*]}. Run \"$todo\" as root (su -), then run this again." >&2
    exit 1
  fi
  # Asked as running a command asks: sudo -v wants a password unless every
  # rule that matches the user says NOPASSWD (sudoers' verifypw=all), so it
  # refuses a cloud image's user who may run anything without one.
  if ! sudo true; then
    echo "install-deps: these packages are missing and sudo refused to install them:" \
      "${all_missing[*]}. Run \"$todo\" as root (su -), or ask for sudo rights, then run this again." >&2
    exit 1
  fi
  AS_ROOT=(sudo "${AS_ROOT[@]}")
fi

echo "install-deps: installing ${all_missing[*]}" >&2
"${AS_ROOT[@]}" apt-get update -q
if ((${#missing[@]} > 0)); then
  "${AS_ROOT[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if ((${#missing_peers[@]} > 0)); then
  # While policy-rc.d answers 101 no package may start a service, under
  # systemd (deb-systemd-invoke) or SysV init (invoke-rc.d) alike. One the
  # machine already has is put back afterwards, whatever happens.
  policy=/usr/sbin/policy-rc.d
  kept=$policy.install-deps
  restore_policy() {
    "${AS_ROOT[@]}" rm -f "$policy"
    if "${AS_ROOT[@]}" test -e "$kept"; then "${AS_ROOT[@]}" mv "$kept" "$policy"; fi
  }
  if "${AS_ROOT[@]}" test -e "$policy"; then "${AS_ROOT[@]}" mv "$policy" "$kept"; fi
  trap restore_policy EXIT
  printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts while the peer servers install\nexit 101\n' |
    "${AS_ROOT[@]}" tee "$policy" >/dev/null
  "${AS_ROOT[@]}" chmod 755 "$policy"
  "${AS_ROOT[@]}" apt-get install -y -q --no-install-recommends "${missing_peers[@]}"
  restore_policy
  trap - EXIT

  # Their packages enable them for the next boot: disabled here. systemctl
  # works on the unit files whether or not systemd is running, and hands the
  # SysV links to update-rc.d; without systemd's tools update-rc.d is asked
  # directly.
  for p in "${missing_peers[@]}"; do
    service=${PEER_SERVICE[$p]}
    if command -v systemctl >/dev/null; then
      "${AS_ROOT[@]}" systemctl disable "$service.service" >/dev/null 2>&1 || true
    else
      "${AS_ROOT[@]}" update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
  done
fi
