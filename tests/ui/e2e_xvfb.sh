#!/bin/bash
# End-to-end test of the program in a real X server: choose the processing
# folder and the script with the dialogs, try the script in the preview
# window and close it, run the script, open the About window, open the
# chosen script in the editor and close it, close the main window and then
# the last window, and see the program end; then close the main window
# during a run and answer the question, and end a run with SIGTERM. Those
# runs are held at their reads of the input (tests/ui/hold_input.cpp, loaded
# into the program) until the test has acted, so they are surely in progress
# meanwhile, whatever the machine's speed. Usage: e2e_xvfb.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: e2e_xvfb.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/x_session.sh"

work=$(mktemp -d)
app_pid=
cleanup() {
    # A run held at a read would not end on SIGTERM.
    if [ -n "$app_pid" ]; then
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    x_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "e2e: FAIL: $*" >&2; exit 1; }
step() { echo "e2e: $*"; }
# wait_until SECONDS COMMAND...: until COMMAND succeeds; SECONDS only bound
# how long a failure takes.
wait_until() {
    local tries=$(( $1 * 10 ))
    shift
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
running() { kill -0 "$app_pid" 2>/dev/null; }
stopped() { ! running; }
hold="$build/tests/ui/libquondel_test_hold.so"
[ -f "$hold" ] || fail "$hold is missing: build with BUILD_TESTING=ON"
# A program built with AddressSanitizer wants its runtime loaded first.
asan=$(ldd "$build/ui/quondel" | awk '$1 ~ /^libasan/ { print $3 }')
preload="${asan:+$asan:}$hold"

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
# The program brings the open dialog to the front instead of opening another.
x_wait_active "$form2" || fail "the second double-click did not bring the dialog to the front"
[ "$(xdotool search --onlyvisible --name '^処理ディレクトリ$' | wc -l)" -eq 1 ] ||
    fail "a second processing-directory dialog opened"
step "processing-directory dialog is open, once"
# From the drive list to the directory list, down to the subfolder, open it.
xdotool windowactivate --sync "$form2" >/dev/null 2>&1 || true
xdotool key --delay 150 Tab Down Return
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
wait_until 30 test -s "$work/data/result.txt" || true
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
x_click "$main" 200 24 2          # the processing-directory dialog, too
form2=$(x_wait_window '処理ディレクトリ') || fail "processing-directory dialog did not open again"
x_click "$main" 408 116           # 終　了
x_wait_gone 'Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール' || fail "main window did not close"
# The program still answers: it closes the dialog when asked, and the About
# window stays.
running || fail "program ended while the About window was open"
x_close "$form2"
x_wait_destroyed "$form2" || fail "the processing-directory dialog did not close after the main window"
running || fail "program ended while the About window was open"
xdotool search --onlyvisible --name '^このプログラムについて$' >/dev/null ||
    fail "the About window went with the main window"
step "main window closed, About window keeps the program running"

x_close "$about"
wait_until 30 stopped || fail "program did not end after its last window closed"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "program exited with status $status"
step "program ended"

# A run of empty records, which the script reads and writes none of; out.txt
# keeps "old" unless the run gets to its end. Each read of lines.txt waits
# until the test lets it go (let_go step: that one; let_go all: every one).
mkdir "$work/long"
head -c 4M /dev/zero | tr '\0' '\n' >"$work/long/lines.txt"
printf 'infile lines.txt\notfile out.txt\nvaluea \nstrsrc\n' >"$work/long/a-long.txt"
holds=
runs=0
start_long_run() {
    echo old >"$work/long/out.txt"
    runs=$((runs + 1))
    holds="$work/holds-$runs"
    mkdir "$holds"
    mkfifo "$holds/gate"
    cd "$work/long"
    LD_PRELOAD="$preload" QUONDEL_TEST_HOLD_INPUT="$work/long/lines.txt" QUONDEL_TEST_HOLD_DIR="$holds" \
        "$build/ui/quondel" >"$work/.stdout" 2>&1 &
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
    wait_until 30 test -e "$holds/held-1" || fail "the run did not read its input"
    x_wait_window 'スクリプト実行' >/dev/null || fail "no progress window for the held run"
}
let_go() {
    # Bounded: a program that is gone takes no word.
    timeout 30 sh -c 'echo "$1" >"$2"' _ "$1" "$holds/gate" || fail "the held run did not go on"
}
# The output as it was, and no temporary file beside it.
check_untouched() {
    [ "$(cat "$work/long/out.txt")" = old ] || fail "out.txt changed: the run was not stopped ($1)"
    [ "$(ls -A "$work/long" | sort | tr '\n' ' ')" = "a-long.txt lines.txt out.txt " ] ||
        fail "files left beside the output ($1): $(ls -A "$work/long")"
}
wait_ended() {  # wait_ended STATUS WHAT
    wait_until 30 stopped || fail "the program did not end ($2)"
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
# The question is done with once its window is gone for good.
x_wait_destroyed "$question" || fail "the question did not close on no"
running || fail "the program ended on no"
# The run reads on, to its next read.
let_go step
wait_until 30 test -e "$holds/held-2" || fail "the run did not go on after no"
running || fail "the program ended on no"
x_wait_window 'スクリプト実行' 1 >/dev/null || fail "the progress window went after no"
step "close during a run asked; no lets the run go on"
x_close "$main"
question=$(x_wait_window '確認') || fail "the second close asked nothing"
xdotool windowactivate --sync "$question" >/dev/null 2>&1 || true
xdotool key y
# The program asks the run to stop before the question's window goes for
# good; only then may the run read on.
x_wait_destroyed "$question" || fail "the question did not close on yes"
let_go all
wait_ended 0 "yes to the question"
check_untouched "yes to the question"
step "yes stops the run and ends the program; out.txt as it was"

# SIGTERM during a run stops it and ends the program without asking.
start_long_run
[ ! -e "$holds/quit-taken" ] || fail "a quit was taken before any signal"
kill -TERM "$app_pid"
# The program has asked the run to stop once it has taken the signal; only
# then may the run read on.
wait_until 30 test -e "$holds/quit-taken" || fail "the program did not take SIGTERM"
let_go all
wait_ended 143 "SIGTERM"
check_untouched "SIGTERM"
step "SIGTERM stops the run and ends the program: PASS"
