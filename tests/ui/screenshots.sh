#!/bin/bash
# Writes a screenshot of each of the program's four windows into the
# folder screenshots/ of the build folder given as $1: form1.png ...
# form4.png (each window's client area), and all.png with the whole screen;
# then form2-larger.png, the processing-directory dialog made larger with
# the tooltip of its folder list (a part of the screen), form1-run.png,
# the main window after a run, editor.png, the script editor showing a
# mistyped keyword on its line, with the line's tooltip, and preview.png, the
# preview window of a dry run.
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
x_click "$main" 80 116           # このプログラムについて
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

# A script with a mistyped keyword, opened in the editor from the
# script-file dialog: the last file of the list.
printf '%s\n' '# 東京都の住所だけを抜き出し、Shift_JIS で書く' 'infile addresses.csv' \
    'otfile tokyo.txt' 'otcode sjis' 'valuea 東京都' 'strsrc' \
    '# 抜き出した行を控えにも写す' 'infile tokyo.txt' 'otfile tokyo-copy.txt' 'lincp' \
    >"$work/data/住所の抽出.txt"
printf '山田太郎,東京都千代田区千代田1-1\n' >"$work/data/addresses.csv"
x_click "$main" 200 81 2
form3=$(x_wait_window 'スクリプトファイル')
x_click "$form3" 40 17
xdotool key End
x_click "$form3" 300 52           # 編集
editor=$(x_wait_window 'スクリプトの編集 - 住所の抽出.txt' 10)
x_close "$form3"
xdotool windowmove "$editor" 40 40
xdotool windowsize --sync "$editor" 640 440
xdotool windowactivate --sync "$editor" >/dev/null 2>&1 || true
xdotool key ctrl+End
# The check follows a moment after the text; only the picture depends on
# this pause, which no window tells the end of.
sleep 0.6
eval "$(xdotool getwindowgeometry --shell "$editor")"
shown=$(windows_shown)
xdotool mousemove $((X + 80)) $((Y + 150))
xdotool mousemove $((X + 84)) $((Y + 166))  # over the mistyped line: its tooltip
for _ in $(seq 1 100); do [ "$(windows_shown)" -gt "$shown" ] && break; sleep 0.1; done
settled root "$shots/editor.png" -crop "646x468+$((X - 4))+$((Y - 42))" +repage

# The preview of a dry run, in a program started on a folder of its own
# with its script: a CP932 sales list with CR LF, a search into an output
# that replaces a file, a replacement through that output into UTF-8, and
# a delete.
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
sales="$work/sales"
mkdir "$sales"
printf '日付,店舗,商品,数量\r\n2026-04-01,東京本店,りんご,12\r\n2026-04-01,大阪支店,みかん,30\r\n2026-04-02,東京本店,ぶどう,8\r\n2026-04-02,名古屋店,りんご,5\r\n2026-04-03,東京駅前店,りんご,20\r\n' |
    iconv -f UTF-8 -t CP932 >"$sales/売上.csv"
printf 'old\r\n' >"$sales/東京.csv"
printf 'x\n' >"$sales/先月.bak"
printf 'y\n' >"$sales/集計.bak"
printf 'infile 売上.csv\notfile 東京.csv\nvaluea 東京\nlinsrc\ninfile 東京.csv\notfile 東京-utf8.csv\notcode utf-8\notline lf\nvaluea りんご\nvalueb 林檎\nlincng\ndelete *.bak\n' >"$sales/script.txt"
cd "$sales"
"$build/ui/quondel" --dir "$sales/" "$sales/script.txt" &
app_pid=$!
main=$(x_wait_window 'Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール' 20)
x_click "$main" 196 116           # 試し実行
preview=$(x_wait_window '試し実行の結果' 20)
xdotool windowmove "$preview" 40 40
x_click "$preview" 60 98          # the second record: CP932 CR LF into UTF-8 LF
shot "$preview" preview
