#!/usr/bin/env bash
# Installs what a build needs when the machine lacks it (Debian packages).
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v python3 >/dev/null 2>&1 || need+=(python3)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v tshark >/dev/null 2>&1 || need+=(tshark)  # the Wireshark dissector's tests
# The loop adapters' tests: Boost.Asio, standalone Asio and GLib (found through pkg-config).
[ -f /usr/include/boost/asio.hpp ] || need+=(libboost-dev)
[ -f /usr/include/asio.hpp ] || need+=(libasio-dev)
command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
pkg-config --exists glib-2.0 2>/dev/null || need+=(libglib2.0-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# The Qt adapter's tests and the Qt desk example: Qt 6 Widgets and Test, and
# a Hangul font so that the desk's Korean box texts render in its screenshot.
[ -n "$(find /usr/lib -path '*/cmake/Qt6Test/Qt6TestConfig.cmake' -print -quit 2>/dev/null)" ] || need+=(qt6-base-dev)
[ -d /usr/share/fonts/truetype/nanum ] || need+=(fonts-nanum)
# Tessor.Net, the .NET wrapper: built with mono's compiler, checked with
# monodis and tested with mono.
command -v mcs >/dev/null 2>&1 || need+=(mono-mcs)
command -v mono >/dev/null 2>&1 || need+=(mono-runtime)
command -v monodis >/dev/null 2>&1 || need+=(mono-utils)
# The NuGet package's targets file is evaluated with xbuild; the WinForms
# sample needs System.Windows.Forms (with libgdiplus).
command -v xbuild >/dev/null 2>&1 || need+=(mono-xbuild)
[ -f /usr/lib/mono/4.5/System.Windows.Forms.dll ] || need+=(libmono-system-windows-forms4.0-cil)
# The silent-peer test drops packets inside a network namespace of its own.
command -v nft >/dev/null 2>&1 || [ -x /usr/sbin/nft ] || need+=(nftables)
# The time-and-place tests step the wall clock with libfaketime; tzdata
# gives them the zones; unshare (util-linux) the mount namespaces.
command -v faketime >/dev/null 2>&1 || need+=(faketime)
[ -f /usr/share/zoneinfo/Asia/Tokyo ] || need+=(tzdata)
command -v unshare >/dev/null 2>&1 || need+=(util-linux)
# tessor-bridge: Boost.Beast and nlohmann/json.
[ -f /usr/include/boost/beast.hpp ] || need+=(libboost-dev)
# The alert rules (promtool) and a real Prometheus scraping the bridge.
{ command -v promtool >/dev/null 2>&1 && command -v prometheus >/dev/null 2>&1; } || need+=(prometheus)
# The operators' guide's TLS setting is checked with a throw-away certificate.
command -v openssl >/dev/null 2>&1 || need+=(openssl)
# examples/winforms-desk/run-under-xvfb: a display and a screenshot.
if [ "${1:-}" = "--desktop" ]; then
  command -v Xvfb >/dev/null 2>&1 || need+=(xvfb)
  command -v import >/dev/null 2>&1 || need+=(imagemagick)
fi
if [ "${1:-}" = "--fuzz" ]; then
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
fi
# The Windows cross build (cmake --preset windows) and its tests under Wine;
# GoogleTest is built from its Debian sources with the cross compiler.
# --windows-x86 adds the 32-bit build (windows-x86 preset) and wine32, which
# needs Debian's i386 architecture.
if [ "${1:-}" = "--windows" ] || [ "${1:-}" = "--windows-x86" ]; then
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
  command -v x86_64-w64-mingw32-windres >/dev/null 2>&1 || need+=(binutils-mingw-w64-x86-64)
  [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
  [ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
  command -v curl >/dev/null 2>&1 || need+=(curl)  # packaging/build-zip fetches the unpacked bridge's page
  # The default box's test needs a desktop: Xvfb (xvfb-run needs xauth).
  command -v xvfb-run >/dev/null 2>&1 || need+=(xvfb xauth)
  # The MSVC import library (llvm-dlltool); its test links with lld-link
  # and compiles with clang.
  command -v llvm-dlltool >/dev/null 2>&1 || need+=(llvm)
  command -v lld-link >/dev/null 2>&1 || need+=(lld)
  command -v clang >/dev/null 2>&1 || need+=(clang)
fi
if [ "${1:-}" = "--windows-x86" ]; then
  command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-i686-posix)
  command -v i686-w64-mingw32-windres >/dev/null 2>&1 || need+=(binutils-mingw-w64-i686)
  if [ ! -x /usr/lib/wine/wine ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    need+=(wine32:i386)
  fi
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
