# Sourced by scripts/test, scripts/demo and bench/run: a throwaway Wine prefix and, unless
# a display is already wanted, a private Xvfb display. Both end with stop_wine_session.

start_wine_session() {
    local want_own_display=${1:-headless}
    WINE_SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/bde-wine.XXXXXX")
    export WINEPREFIX="$WINE_SESSION_DIR/prefix"
    export WINEARCH=win32
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="

    if [ "$want_own_display" = headless ] || [ -z "${DISPLAY:-}" ]; then
        local fd_file="$WINE_SESSION_DIR/display"
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fd_file" >"$WINE_SESSION_DIR/xvfb.log" 2>&1 &
        XVFB_PID=$!
        local tries=0
        until [ -s "$fd_file" ]; do
            tries=$((tries + 1))
            if [ "$tries" -gt 100 ] || ! kill -0 "$XVFB_PID" 2>/dev/null; then
                echo "Xvfb did not start:" >&2
                cat "$WINE_SESSION_DIR/xvfb.log" >&2
                return 1
            fi
            sleep 0.1
        done
        export DISPLAY=":$(head -n 1 "$fd_file")"
    fi

    wineboot -i >"$WINE_SESSION_DIR/wineboot.log" 2>&1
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
    local reg="$WINE_SESSION_DIR/session.reg"
    cat >"$reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]
"Tahoma"=hex(7):4e,6f,74,6f,53,61,6e,73,43,4a,4b,2d,52,65,67,75,6c,61,72,2e,74,74,63,2c,4e,6f,74,6f,20,53,61,6e,73,20,43,4a,4b,20,4a,50,00,00

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Decorated"="N"
REG
    wine regedit /S "$reg" >/dev/null 2>&1

}

stop_wine_session() {
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k 2>/dev/null || true
    fi
    if [ -n "${XVFB_PID:-}" ]; then
        kill "$XVFB_PID" 2>/dev/null || true
        wait "$XVFB_PID" 2>/dev/null || true
    fi
    if [ -n "${WINE_SESSION_DIR:-}" ]; then
        rm -rf "$WINE_SESSION_DIR"
    fi
}
