#!/bin/sh
# screenshot.sh <BDEInstaller.exe> <picture.png>: starts the program under Wine, photographs the
# screen once its window is drawn, then ends the program. Runs inside a Wine session (DISPLAY set).
set -u
program=$1
picture=$2
mkdir -p "$(dirname "$picture")"
rm -f "$picture"

wine "$program" &
pid=$!
end_program() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

tries=0
until xwininfo -root -tree | grep -q '"BDE インストーラ"'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 150 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "the window did not appear" >&2
        end_program
        exit 1
    fi
    sleep 0.2
done
# Mapped is not yet painted.
sleep 1
import -window root "$picture"
status=$?
end_program
[ "$status" -eq 0 ] && [ -s "$picture" ] || { echo "no picture taken" >&2; exit 1; }
echo "screenshot: $picture"
