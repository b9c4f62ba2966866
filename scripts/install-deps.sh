#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Checks with dpkg first so that a
# second run installs nothing; runs apt-get update once, only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang lld clang-tidy
  zlib1g-dev libpng-dev libtiff-dev libjpeg62-turbo-dev libturbojpeg0-dev libraw-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  libxcb1-dev
  qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-tools
)
packages+=(python3)  # draws and checks the skin images
packages+=(imagemagick libjpeg-turbo-progs)  # outside decoders the codec tests compare with
packages+=(xvfb xauth)  # the program and the skin in a real window on a virtual X server
packages+=(xdotool)  # real pointer moves, clicks and keys that drive menus under the virtual X server
packages+=(libimage-exiftool-perl libraw-bin)  # metadata and RAW tools the opening tests compare with
packages+=(locales)  # German and US locales (decimal comma, decimal point) for the number-entry tests
packages+=(xclip)  # another program on the clipboard of the virtual X server
packages+=(libvips-tools)  # the peer the benchmarks time on the same pixels in the same run
packages+=(trash-cli libglib2.0-bin gvfs gvfs-daemons)  # trash-list and gio (its trash needs gvfs) read what the album trashed
packages+=(fonts-dejavu-extra)  # DejaVu Sans Condensed: the interface's face, as wide as the layouts expect
packages+=(fonts-liberation2)  # a second scalable family the font-menu and text tests name
packages+=(fonts-urw-base35)  # families that fontconfig lists under two foundries, as most desktops have them
packages+=(poppler-utils img2pdf)  # print jobs go to PDF; pdftoppm/pdfinfo read them back, img2pdf is the print peer
packages+=(time)  # /usr/bin/time reports the peak memory of the batch benchmark's peers
packages+=(libzstd-dev)  # packs the undo history's steps
packages+=(liblcms2-dev)  # converts photos with an embedded colour profile to sRGB
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Number entry is tested under de_DE.UTF-8 (decimal comma) and en_US.UTF-8 (decimal point, comma
# grouping) as well; the locales must be generated once.
ensure_test_locales() {
  local wanted=()
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || wanted+=(de_DE)
  locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$' || wanted+=(en_US)
  [[ ${#wanted[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "locales ${wanted[*]} (UTF-8) missing (run as root to generate them)" >&2
    return 0
  fi
  for name in "${wanted[@]}"; do
    sed -i "s/^# *\(${name}.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${name}.UTF-8 UTF-8" /etc/locale.gen || echo "${name}.UTF-8 UTF-8" >> /etc/locale.gen
  done
  locale-gen
}

if [[ ${#missing[@]} -eq 0 ]]; then
  ensure_test_locales
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
ensure_test_locales
