#!/bin/bash
# Writes a screenshot of each of the program's four windows into the
# folder screenshots/ of the build folder given as $1: form1.png ...
# form4.png (each window's client area), and all.png with the whole screen.
set -euo pipefail
build=$(cd "${1:?usage: screenshots.sh BUILD_DIR}" && pwd)
shots="$build/screenshots"
mkdir -p "$shots"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_session.sh"

work=$(mktemp -d)
trap 'kill "${app_pid:-}" 2>/dev/null || true; x_stop; rm -rf "$work"' EXIT
mkdir -p "$work/data/input" "$work/data/output"
printf 'infile a.txt\notfile b.txt\nvaluea x\nstrsrc\n' >"$work/data/script.txt"
printf 'x,y\n' >"$work/data/a.txt"
printf 'hidden\n' >"$work/data/.hidden"

x_start
cd "$work/data"
"$build/ui/quondel" &
app_pid=$!

shot() {  # shot WINDOW NAME
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    sleep 0.4
    import -window "$1" "$shots/$2.png"
    echo "wrote $shots/$2.png"
}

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
sleep 0.3
import -window root "$shots/all.png"
echo "wrote $shots/all.png"
