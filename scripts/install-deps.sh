#!/usr/bin/env bash
# Installs every Debian package that the build, the panel and the tests need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # Qt Charts: only the trends benchmark draws with it, for comparison; its
  # CMake package needs the Qt OpenGL development files, which it does not pull in.
  qt6-charts-dev libqt6opengl6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick fonts-dejavu-core
  locales
  dpkg-dev lintian desktop-file-utils appstream
  # scripts/package-test.sh: a clean Debian root, and hardening-check.
  mmdebstrap devscripts
  clang-14 libclang-rt-14-dev
  libtango-dev python3-tango
  # A private Tango control system for the facility tests
  # (scripts/tango-facility.sh), Taurus, the generic client they check, and
  # TangoTest, the interlocks' gauge and door.
  mariadb-server tango-db tango-accesscontrol python3-taurus tango-test
  # The Channel Access server's tests: Debian's CA client library and pyepics.
  libca4.13.5 python3-pyepics
)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The Tango database packages would set up a system-wide database through
# dbconfig-common; the tests bring up their own.
printf '%s\n' "tango-db tango-db/dbconfig-install boolean false" \
  "tango-accesscontrol tango-accesscontrol/dbconfig-install boolean false" |
  $sudo debconf-set-selections
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
