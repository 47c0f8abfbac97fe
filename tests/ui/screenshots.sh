#!/bin/bash
# Writes a screenshot of each of the program's four windows into the
# folder screenshots/ of the build folder given as $1: form1.png ...
# form4.png (each window's client area), and all.png with the whole screen;
# then form2-larger.png, the processing-directory dialog made larger with
# the tooltip of its folder list (a part of the screen), and form1-run.png,
# the main window after a run.
set -euo pipefail
build=$(cd "${1:?usage: screenshots.sh BUILD_DIR}" && pwd)
shots="$build/screenshots"
mkdir -p "$shots"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_session.sh"

work=$(mktemp -d)
# The program ends before its X server does.
trap '{ kill "${app_pid:-}" 2>/dev/null && wait "${app_pid:-}"; } || true; x_stop; rm -rf "$work"' EXIT
mkdir -p "$work/data/input" "$work/data/output"
printf 'infile a.txt\notfile b.txt\nvaluea x\nstrsrc\n' >"$work/data/script.txt"
printf 'x,y\n' >"$work/data/a.txt"
printf 'hidden\n' >"$work/data/.hidden"

x_start
cd "$work/data"
"$build/ui/quondel" &
app_pid=$!

# settled WINDOW FILE [IMPORT OPTIONS]: grabs the window into FILE once the
# picture has stopped changing (two grabs in a row alike), so that the
# program has painted what it was asked to; after 100 grabs, the last.
settled() {
    local window="$1" file="$2" before= now
    shift 2
    for _ in $(seq 1 100); do
        import -window "$window" "$@" "$file"
        now=$(identify -format '%#' "$file")
        [ "$now" = "$before" ] && break
        before=$now
    done
    echo "wrote $file"
}

shot() {  # shot WINDOW NAME
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    settled "$1" "$shots/$2.png"
}

# The program's windows on the screen, the tooltips among them.
windows_shown() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l; }

main=$(x_wait_window 'Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール' 20)
shot "$main" form1
x_click "$main" 200 24 2         # Text4: processing-directory dialog
form2=$(x_wait_window '処理ディレクトリ')
xdotool windowmove "$form2" 520 40
shot "$form2" form2
x_click "$main" 200 81 2         # Text8: script-file dialog
form3=$(x_wait_window 'スクリプトファイル')
xdotool windowmove "$form3" 520 360
shot "$form3" form3
x_click "$main" 156 116          # このプログラムについて
form4=$(x_wait_window 'このプログラムについて')
xdotool windowmove "$form4" 40 360
shot "$form4" form4
settled root "$shots/all.png"

xdotool windowactivate --sync "$form2" >/dev/null 2>&1 || true
xdotool windowsize --sync "$form2" 560 420
shown=$(windows_shown)
xdotool mousemove --window "$form2" 120 90  # over the folder list
for _ in $(seq 1 100); do [ "$(windows_shown)" -gt "$shown" ] && break; sleep 0.1; done
eval "$(xdotool getwindowgeometry --shell "$form2")"
settled root "$shots/form2-larger.png" -crop "620x500+$((X - 20))+$((Y - 50))" +repage
x_close "$form2"
x_wait_gone '処理ディレクトリ'

x_click "$form3" 40 30            # script.txt
x_click "$form3" 300 84           # 適用
x_wait_gone 'スクリプトファイル'
x_click "$main" 200 24 1
xdotool type --delay 20 "$work/data/"
# The run is over once its output is there and its thread has ended; the
# main window then shows how it went.
threads=$(ls /proc/"$app_pid"/task | wc -l)
x_click "$main" 296 116           # スクリプト実行
for _ in $(seq 1 300); do [ -s "$work/data/b.txt" ] && break; sleep 0.1; done
for _ in $(seq 1 300); do [ "$(ls /proc/"$app_pid"/task | wc -l)" -le "$threads" ] && break; sleep 0.1; done
shot "$main" form1-run
