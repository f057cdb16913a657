# Installs what building and running Tarnwhistle need on a Debian machine,
# when it is missing. Sourced by scripts/test and scripts/run.

tw_sudo=""
[ "$(id -u)" -eq 0 ] || tw_sudo="sudo"

# Each "thing:package": a command on the PATH or an absolute file, and the
# Debian package that brings it.
tw_native_requirements=(
  "cmake:cmake"
  "ninja:ninja-build"
  "g++:g++"
  "python3:python3"
  "/usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake:libgtest-dev"
  "pkg-config:pkg-config"
  "/usr/include/gtk-3.0/gtk/gtk.h:libgtk-3-dev"
  "dpkg-shlibdeps:dpkg-dev"
  "lintian:lintian"
  "hardening-check:devscripts"
  "git:git"
  "file:file"
  "xgettext:gettext"
  "msgfmt:gettext"
)
tw_windows_requirements=(
  "i686-w64-mingw32-g++:g++-mingw-w64-i686"
  "x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64"
  "i686-w64-mingw32-objdump:binutils-mingw-w64-i686"
  "x86_64-w64-mingw32-objdump:binutils-mingw-w64-x86-64"
)
# A virtual display with a window manager, in which both programs run.
tw_display_requirements=(
  "Xvfb:xvfb"
  "xdpyinfo:x11-utils"
  "xdotool:xdotool"
  "openbox:openbox"
  "/usr/bin/import:imagemagick"
  "/usr/bin/convert:imagemagick"
  "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf:fonts-ipafont-gothic"
  "/usr/share/i18n/locales/ja_JP:locales"
  "wmctrl:wmctrl"
  "xprop:x11-utils"
  "weston:weston"
)
tw_wine_requirements=(
  "/usr/bin/wine:wine"
  "/usr/lib/wine/wine64:wine64"
  "/usr/lib/wine/wine:wine32:i386"
)

tw_fuzz_requirements=(
  "clang++:clang"
  "/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev"
)
tw_bench_requirements=(
  "/usr/include/benchmark/benchmark.h:libbenchmark-dev"
  "strace:strace"
)

tw_apt_updated=0
tw_apt_update() {
  if [ "$tw_apt_updated" -eq 0 ]; then
    $tw_sudo apt-get update -qq
    tw_apt_updated=1
  fi
}

# tw_install REQUIREMENT...: installs the packages of those that are missing.
tw_install() {
  local missing=() requirement thing package
  for requirement in "$@"; do
    thing=${requirement%%:*}
    package=${requirement#*:}
    if [[ $thing == /* ]]; then
      [ -e "$thing" ] && continue
    else
      command -v "$thing" >/dev/null 2>&1 && continue
    fi
    case " ${missing[*]} " in *" $package "*) ;; *) missing+=("$package") ;; esac
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "== installing: ${missing[*]} (this takes a few minutes)"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $tw_sudo dpkg --add-architecture i386
    tw_apt_updated=0
  fi
  tw_apt_update
  DEBIAN_FRONTEND=noninteractive $tw_sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The locales the runs use: ja_JP.UTF-8, under which Wine's ANSI code page is
# 932 and the native window's dialogs speak Japanese; en_US.UTF-8, under which
# it is 1252, as on an English Windows; and ja_JP.SJIS, to which engines
# ported to POSIX may switch. localedef warns (exit 1) that Shift_JIS is not
# ASCII compatible; the locale is made all the same.
tw_japanese_locale() {
  if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
    echo "== generating the locale en_US.UTF-8"
    $tw_sudo localedef -i en_US -f UTF-8 en_US.UTF-8
  fi
  if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    echo "== generating the locale ja_JP.UTF-8"
    $tw_sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
  fi
  if ! locale -a 2>/dev/null | grep -qix 'ja_JP.sjis'; then
    echo "== generating the locale ja_JP.SJIS"
    $tw_sudo localedef -c --no-warnings=ascii -i ja_JP -f SHIFT_JIS ja_JP.SJIS || true
    locale -a 2>/dev/null | grep -qix 'ja_JP.sjis' || { echo "could not generate ja_JP.SJIS" >&2; return 1; }
  fi
}

# What the native build needs.
tw_setup_native() {
  tw_install "${tw_native_requirements[@]}"
}

# Both: the native build and the Windows cross builds.
tw_setup_build() {
  tw_install "${tw_native_requirements[@]}" "${tw_windows_requirements[@]}"
}

tw_setup_fuzz() {
  tw_install "${tw_fuzz_requirements[@]}"
}

tw_setup_bench() {
  tw_install "${tw_bench_requirements[@]}"
}

tw_setup_display() {
  tw_install "${tw_display_requirements[@]}"
  tw_japanese_locale
}

tw_setup_wine() {
  tw_install "${tw_wine_requirements[@]}"
  tw_setup_display
}

# Prints why this machine cannot start 32-bit programs; nothing when it can.
tw_reason_32bit() {
  python3 -c 'import sys; sys.path.insert(0, "scripts/lib"); import wine_session as w; print(w.probe_32bit() or "")'
}
