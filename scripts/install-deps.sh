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
  # benchmarks: the peer DLNA server
  minidlna
)

case "${1:-}" in
  run) PACKAGES=("${RUN[@]}") ;;
  test) PACKAGES=("${RUN[@]}" "${TEST[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh run|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

# The package starts a media server on the home network where systemd runs;
# the benchmark starts its own, in a namespace of its own, when it needs one.
if [[ " ${missing[*]} " == *" minidlna "* ]] && [[ -d /run/systemd/system ]]; then
  "${SUDO[@]}" systemctl disable --now minidlna.service >/dev/null 2>&1 || true
fi
