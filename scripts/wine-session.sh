# Sourced by scripts/test, scripts/demo and bench/run: throwaway Wine prefixes, one per configuration,
# each on a private Xvfb display unless a display is already wanted. All end with stop_wine_session.
#
# The configurations, each the Windows a user may have:
#   win32-en  a 32-bit Windows in English (ANSI code page 1252): a 32-bit prefix
#   win64-ja  a 64-bit Japanese Windows 10 or 11 (ANSI and OEM code page 932): a 64-bit prefix, where
#             the 32-bit program runs under WOW64 with its own views of System32, HKLM\SOFTWARE and
#             %CommonProgramFiles%
#
# start_wine_session MODE [CONFIGURATION...]
#   MODE headless (a private display each) or display (the one in DISPLAY, for one configuration)
#   The first configuration (default win32-en) is the session's own: WINEPREFIX, WINEARCH, DISPLAY
#   and the locale are exported for it, so that a plain `wine` runs there. For every configuration C,
#   BDE_WINE_<C>_PREFIX, _DISPLAY and _LOCALE are exported (C in capitals, "-" as "_"), which
#   scripts/wine-run reads when BDE_WINE_CONFIG names C.

wine_configuration_architecture() {
    case "$1" in
    win32-en) echo win32 ;;
    win64-ja) echo win64 ;;
    *) return 1 ;;
    esac
}

# C.UTF-8 gives Wine's default English locale (code page 1252), whatever the caller's LANG is.
wine_configuration_locale() {
    case "$1" in
    win32-en) echo C.UTF-8 ;;
    win64-ja) echo ja_JP.UTF-8 ;;
    *) return 1 ;;
    esac
}

wine_configuration_variable() {
    echo "BDE_WINE_$(echo "$1" | tr 'a-z-' 'A-Z_')_$2"
}

# Starts an Xvfb: its display goes into NEW_DISPLAY, its process id into XVFB_PIDS.
start_private_display() {
    local log=$1
    local fd_file
    fd_file=$(mktemp "$WINE_SESSION_DIR/display.XXXXXX")
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >"$log" 2>&1 &
    local pid=$!
    XVFB_PIDS="${XVFB_PIDS:-} $pid"
    local tries=0
    until [ -s "$fd_file" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.1
    done
    NEW_DISPLAY=":$(head -n 1 "$fd_file")"
}

# Makes the prefix of one configuration on its display; runs in a subshell of its own environment.
make_wine_prefix() (
    local configuration=$1 prefix=$2 display=$3
    export WINEPREFIX="$prefix" DISPLAY="$display"
    WINEARCH=$(wine_configuration_architecture "$configuration")
    LC_ALL=$(wine_configuration_locale "$configuration")
    export WINEARCH LC_ALL
    local log="$WINE_SESSION_DIR/$configuration-wineboot.log"
    wineboot -i >"$log" 2>&1
    wineserver -w
    # Wine draws the caption buttons with its Marlett font, which a new prefix lacks ("0 1 r" instead).
    local marlett=/usr/share/wine/fonts/marlett.ttf
    if [ -f "$marlett" ]; then
        mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
        cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
    # Keep one wineserver for the whole session: each test program then starts in a fraction of a second.
    wineserver -p

    # REGEDIT4 takes hex(7) data as ANSI bytes: the multi-string is written byte by byte, not in UTF-16.
    # Both keys are shared by the registry's 32-bit and 64-bit views: in a 64-bit prefix the 64-bit
    # regedit writes what a 32-bit program reads too.
    local reg="$WINE_SESSION_DIR/$configuration-session.reg"
    cat >"$reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"=hex(7):4e,6f,74,6f,53,61,6e,73,43,4a,4b,2d,52,65,67,75,6c,61,72,2e,74,74,63,2c,4e,6f,74,6f,20,53,61,6e,73,20,43,4a,4b,20,4a,50,00,00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
REG
    wine regedit /S "$reg" >>"$log" 2>&1
)

start_wine_session() {
    local mode=${1:-headless}
    shift || true
    local configurations=("$@")
    [ "${#configurations[@]}" -gt 0 ] || configurations=(win32-en)
    if [ "$mode" = display ] && [ -n "${DISPLAY:-}" ] && [ "${#configurations[@]}" -gt 1 ]; then
        echo "start_wine_session: one configuration on a display of your own" >&2
        return 1
    fi
    WINE_SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/bde-wine.XXXXXX")
    WINE_SESSION_PREFIXES=()
    WINE_SESSION_CONFIGURATIONS=("${configurations[@]}")
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="

    local configuration pids=()
    for configuration in "${configurations[@]}"; do
        if ! wine_configuration_architecture "$configuration" >/dev/null; then
            echo "start_wine_session: no configuration $configuration (win32-en, win64-ja)" >&2
            return 1
        fi
        local display prefix="$WINE_SESSION_DIR/$configuration"
        if [ "$mode" = display ] && [ -n "${DISPLAY:-}" ]; then
            display=$DISPLAY
        else
            start_private_display "$WINE_SESSION_DIR/$configuration-xvfb.log" || return 1
            display=$NEW_DISPLAY
        fi
        WINE_SESSION_PREFIXES+=("$prefix")
        export "$(wine_configuration_variable "$configuration" PREFIX)=$prefix"
        export "$(wine_configuration_variable "$configuration" DISPLAY)=$display"
        export "$(wine_configuration_variable "$configuration" LOCALE)=$(wine_configuration_locale "$configuration")"
        make_wine_prefix "$configuration" "$prefix" "$display" &
        pids+=($!)
    done
    local pid failed=0
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    if [ "$failed" = 1 ]; then
        echo "start_wine_session: a prefix could not be made; see $WINE_SESSION_DIR/*-wineboot.log" >&2
        return 1
    fi

    configuration=${configurations[0]}
    export WINEPREFIX="$WINE_SESSION_DIR/$configuration"
    WINEARCH=$(wine_configuration_architecture "$configuration")
    LC_ALL=$(wine_configuration_locale "$configuration")
    local display_variable
    display_variable=$(wine_configuration_variable "$configuration" DISPLAY)
    DISPLAY=${!display_variable}
    export WINEARCH LC_ALL DISPLAY
}

# hold_wine_desktops HOLDER: runs HOLDER (desktop_holder.exe) in every prefix of the session, with the
# session's output, and waits until each has its desktop. Wine's desktop process keeps the output of
# the program that started it, and a test that did would keep CTest waiting for its output.
hold_wine_desktops() {
    local holder=$1 configuration
    for configuration in "${WINE_SESSION_CONFIGURATIONS[@]}"; do
        local ready="$WINE_SESSION_DIR/$configuration-desktop.ready"
        BDE_WINE_CONFIG=$configuration "$(dirname "${BASH_SOURCE[0]}")/wine-run" "$holder" "Z:$ready" \
            </dev/null >>"$WINE_SESSION_DIR/$configuration-desktop.log" 2>&1 &
        local tries=0
        until [ -e "$ready" ]; do
            tries=$((tries + 1))
            if [ "$tries" -gt 300 ]; then
                echo "hold_wine_desktops: no desktop in $configuration" >&2
                return 1
            fi
            sleep 0.1
        done
    done
}

stop_wine_session() {
    local prefix
    for prefix in ${WINE_SESSION_PREFIXES[@]+"${WINE_SESSION_PREFIXES[@]}"}; do
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    done
    local pid
    for pid in ${XVFB_PIDS:-}; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "${WINE_SESSION_DIR:-}" ]; then
        rm -rf "$WINE_SESSION_DIR"
    fi
}
