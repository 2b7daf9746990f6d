# shellcheck shell=bash
# The Wine set-up of the scripts that run the Windows programs under Wine
# (scripts/test-windows, scripts/demo-ksp-windows). Sourced, not run:
#
#   . "$root/scripts/wine-env.sh"
#   wine_with_standin "$0" "$@"   # reruns the caller behind the Linux stand-in
#   wine_env "$out/windows" NAME  # the environment and the Wine prefix
#   trap wine_stop EXIT           # (or a cleanup of the caller's that calls it)
#   wine_start                    # Wine up before the first Windows program
#
# Wine runs headless with the 64-bit loader /usr/lib/wine/wine64 (the only
# one that runs here), in a prefix of the build's own (<windows>/wine-prefix).

wine=/usr/lib/wine/wine64
if [ -x /usr/lib/wine/wineserver64 ]; then wineserver=/usr/lib/wine/wineserver64; else wineserver=/usr/lib/wine/wineserver; fi

# wine_with_standin SCRIPT [ARG...]
# The Windows programs reach the local server through the pipe relay, which
# forwards to the Linux stand-in on loopback TCP: unless its ports are given
# already (scripts/with-standin-tcp exports them), reruns SCRIPT with its
# arguments behind a stand-in of its own. scripts/with-standin-tcp fails with
# a line saying what to build when there is no stand-in server.
wine_with_standin() {
  if [ -z "${TESSARINE_STANDIN_TCP_PORT:-}" ] || [ -z "${TESSARINE_STANDIN_CONTROL_PORT:-}" ]; then
    exec "$(dirname "${BASH_SOURCE[0]}")/with-standin-tcp" "$@"
  fi
}

# wine_env WINDOWS-BUILD-FOLDER NAME
# Exports Wine's environment and makes the prefix if it is not there yet;
# NAME starts the error lines.
wine_env() {
  local windows="$1" name="$2"
  [ -x "$wine" ] || { echo "$name: the 64-bit Wine loader $wine is missing (scripts/install-windows-deps)" >&2; exit 1; }
  # Wine takes only an absolute prefix; TESSARINE_OUT may be relative.
  WINEPREFIX="$(realpath -m "$windows/wine-prefix")"
  export WINEPREFIX WINELOADER="$wine" WINESERVER="$wineserver" WINEARCH=win64
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  # Wine refuses a prefix owned by another user; ours is made here.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$name: making the Wine prefix $WINEPREFIX" >&2
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -u </dev/null >/dev/null 2>&1 || { echo "$name: wineboot -u failed in $WINEPREFIX" >&2; exit 1; }
  fi
}

# wine_start NAME
# Starts the Wine server persistent (until wine_stop; one already running is
# fine) and runs one program, so that Wine's services are up before the
# caller's programs: started later they would inherit the caller's output
# pipe and hold it open (ctest, or a pipe into tr, would never see its end).
wine_start() {
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 ||
    { echo "$1: Wine does not start a program (wine64 cmd /c exit failed)" >&2; exit 1; }
}

wine_stop() {
  "$wineserver" -k >/dev/null 2>&1 || true
}
