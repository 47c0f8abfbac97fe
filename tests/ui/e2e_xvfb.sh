#!/bin/bash
# End-to-end test of the program in a real X server: choose the processing
# folder and the script with the dialogs, try the script in the preview
# window and close it, run the script, open the About window, open the
# chosen script in the editor and close it, close the main window and then
# the last window, and see the
# program end; then close the main window during a long run and answer the
# question, and end a long run with SIGTERM. Usage: e2e_xvfb.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: e2e_xvfb.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_session.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    x_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "e2e: FAIL: $*" >&2; exit 1; }
step() { echo "e2e: $*"; }

# ASCII names only: typing through the window manager can lose characters,
# so everything the program reads is prepared on disk.
# The data sit in a subfolder of the working folder, so the run writes
# there only when the chosen processing directory reached the main window.
mkdir "$work/data"
printf 'infile input.txt\notfile result.txt\nvaluea keep\nstrsrc\n' >"$work/data/a-script.txt"
printf 'keep 1\ndrop\nkeep 2\n' >"$work/data/input.txt"

x_start
cd "$work"
# A file-size limit of 256 KiB: a run that writes more must fail with a
# message, not end the program.
(ulimit -f 256 && exec "$build/ui/quondel") >"$work/.stdout" 2>&1 &
app_pid=$!

main=$(x_wait_window 'Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール' 20) || fail "main window did not appear"
step "main window is up"

# Double-clicking the processing-directory box opens its dialog, once.
x_click "$main" 200 24 2
form2=$(x_wait_window '処理ディレクトリ') || fail "processing-directory dialog did not open"
x_click "$main" 200 24 2
sleep 0.5
[ "$(xdotool search --onlyvisible --name '^処理ディレクトリ$' | wc -l)" -eq 1 ] ||
    fail "a second processing-directory dialog opened"
step "processing-directory dialog is open, once"
# From the drive list to the directory list, down to the subfolder, open it.
xdotool windowactivate --sync "$form2" >/dev/null 2>&1 || true
xdotool key --delay 150 Tab Down Return
sleep 0.3
x_click "$form2" 300 188          # 適用
x_wait_gone '処理ディレクトリ' || fail "Apply did not close the processing-directory dialog"

# The script-file dialog lists the folder opened in the other dialog.
x_click "$main" 200 81 2
form3=$(x_wait_window 'スクリプトファイル') || fail "script-file dialog did not open"
x_click "$form3" 60 17            # first file: data/a-script.txt
# 編集 opens the selected script in the editor; closed unchanged, it asks
# nothing and the dialog goes on.
x_click "$form3" 300 52           # 編集
editor=$(x_wait_window 'スクリプトの編集 - a-script.txt' 10) || fail "the script editor did not open"
step "script editor is open"
x_close "$editor"
x_wait_gone 'スクリプトの編集 - a-script.txt' || fail "the script editor did not close"
x_click "$form3" 300 84           # 適用
x_wait_gone 'スクリプトファイル' || fail "Apply did not close the script-file dialog (load failed?)"
step "script chosen and loaded"

# The dry run opens the preview and writes nothing; closing it changes
# nothing either.
x_click "$main" 196 116           # 試し実行
preview=$(x_wait_window '試し実行の結果' 20) || fail "the preview window did not open"
[ ! -e "$work/data/result.txt" ] || fail "the dry run wrote data/result.txt"
x_close "$preview"
x_wait_gone '試し実行の結果' || fail "the preview window did not close"
[ ! -e "$work/data/result.txt" ] || fail "closing the preview wrote data/result.txt"
step "preview opened and closed, nothing written"

x_click "$main" 296 116           # スクリプト実行
for _ in $(seq 1 50); do [ -s "$work/data/result.txt" ] && break; sleep 0.1; done
[ "$(cat "$work/data/result.txt" 2>/dev/null)" = "$(printf 'keep 1\nkeep 2')" ] ||
    fail "the run did not write data/result.txt as expected"
step "run wrote data/result.txt"

# The same script on an input too large for the file-size limit: the error
# is shown, and the program goes on.
for _ in $(seq 1 20000); do echo "keep this line of the input"; done >"$work/data/input.txt"
x_click "$main" 296 116           # スクリプト実行
box=$(x_wait_window 'エラー' 20) || fail "no error message for a write over the file-size limit"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended on a write error"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key Return
x_wait_gone 'エラー' || fail "the error message did not close"
step "write error shown, program goes on"

x_click "$main" 80 116            # このプログラムについて
about=$(x_wait_window 'このプログラムについて') || fail "About window did not open"
x_click "$main" 408 116           # 終　了
x_wait_gone 'Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール' || fail "main window did not close"
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "program ended while the About window was open"
step "main window closed, About window keeps the program running"

x_close "$about"
for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app_pid" 2>/dev/null; then fail "program did not end after its last window closed"; fi
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "program exited with status $status"
step "program ended"

# A long run: 800 MB of empty records, which the script reads one by one and
# writes none of, on one thread (on several it could be over before the
# clicks); out.txt keeps "old" unless the run gets to its end.
mkdir "$work/long"
head -c 800M /dev/zero | tr '\0' '\n' >"$work/long/lines.txt"
printf 'infile lines.txt\notfile out.txt\nvaluea \nstrsrc\n' >"$work/long/a-long.txt"
start_long_run() {
    echo old >"$work/long/out.txt"
    cd "$work/long"
    QUONDEL_JOBS=1 "$build/ui/quondel" >"$work/.stdout" 2>&1 &
    app_pid=$!
    main=$(x_wait_window 'Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール' 20) || fail "main window did not appear"
    x_click "$main" 200 24 1
    xdotool type --delay 20 "$work/long/"
    x_click "$main" 200 81 2
    form3=$(x_wait_window 'スクリプトファイル') || fail "script-file dialog did not open"
    x_click "$form3" 60 17        # a-long.txt
    x_click "$form3" 300 84       # 適用
    x_wait_gone 'スクリプトファイル' || fail "the long script did not load"
    x_click "$main" 296 116       # スクリプト実行
    x_wait_window 'スクリプト実行' 10 >/dev/null || fail "no progress window for the long run"
}
# The output as it was, and no temporary file beside it.
check_untouched() {
    [ "$(cat "$work/long/out.txt")" = old ] || fail "out.txt changed: the run was not stopped ($1)"
    [ "$(ls -A "$work/long" | sort | tr '\n' ' ')" = "a-long.txt lines.txt out.txt " ] ||
        fail "files left beside the output ($1): $(ls -A "$work/long")"
}
wait_ended() {  # wait_ended STATUS WHAT
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the program did not end ($2)"
    status=0
    wait "$app_pid" || status=$?
    app_pid=
    [ "$status" -eq "$1" ] || fail "the program exited with status $status, not $1 ($2)"
}

# Closing the main window during the run asks; "no" lets the run go on,
# "yes" stops it and ends the program.
start_long_run
x_close "$main"
question=$(x_wait_window '確認') || fail "closing the main window during a run asked nothing"
xdotool windowactivate --sync "$question" >/dev/null 2>&1 || true
xdotool key n
x_wait_gone '確認' || fail "the question did not close on no"
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "the program ended on no"
x_wait_window 'スクリプト実行' 1 >/dev/null || fail "the run did not go on after no"
step "close during a run asked; no lets the run go on"
x_close "$main"
question=$(x_wait_window '確認') || fail "the second close asked nothing"
xdotool windowactivate --sync "$question" >/dev/null 2>&1 || true
xdotool key y
wait_ended 0 "yes to the question"
check_untouched "yes to the question"
step "yes stops the run and ends the program; out.txt as it was"

# SIGTERM during a run stops it and ends the program without asking.
start_long_run
kill -TERM "$app_pid"
wait_ended 143 "SIGTERM"
check_untouched "SIGTERM"
step "SIGTERM stops the run and ends the program: PASS"
