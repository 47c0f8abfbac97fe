# Shared by the end-to-end test and the screenshot script: starts a private
# X server with a window manager, and helps find and poke the program's
# windows. Source it; call x_start first and x_stop on exit.

x_start() {
    # The server picks a free display itself and writes its number into the
    # pipe once it accepts connections: no guessing, no race with another
    # server starting at the same moment.
    local ready
    ready=$(mktemp -d)
    mkfifo "$ready/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready/display" >/dev/null 2>&1 &
    X_XVFB_PID=$!
    local number=
    read -r -t 30 number <"$ready/display" || true
    rm -rf "$ready"
    [ -n "$number" ] || { echo "Xvfb did not start" >&2; return 1; }
    X_DISPLAY=":$number"
    export DISPLAY="$X_DISPLAY"
    openbox >/dev/null 2>&1 &
    X_WM_PID=$!
    sleep 0.5
    unset QT_QPA_PLATFORM
    # For a program built with the sanitizers: system libraries' own leaks.
    export LSAN_OPTIONS="suppressions=$(dirname "${BASH_SOURCE[0]}")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

x_stop() {
    [ -n "${X_WM_PID:-}" ] && kill "$X_WM_PID" 2>/dev/null
    [ -n "${X_XVFB_PID:-}" ] && kill "$X_XVFB_PID" 2>/dev/null
    wait 2>/dev/null
    return 0
}

# x_wait_window TITLE [SECONDS]: prints the id of the visible window whose
# whole title is TITLE, waiting for it to appear.
x_wait_window() {
    local title="$1" tries=$(( ${2:-10} * 10 )) id
    for _ in $(seq 1 "$tries"); do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# x_wait_gone TITLE [SECONDS]: waits until no visible window has TITLE.
x_wait_gone() {
    local title="$1" tries=$(( ${2:-10} * 10 ))
    for _ in $(seq 1 "$tries"); do
        xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

# x_click WINDOW X Y [COUNT]: clicks at a place inside the window's client area.
x_click() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    xdotool mousemove --window "$1" "$2" "$3"
    sleep 0.1
    xdotool click --repeat "${4:-1}" --delay 60 1
    sleep 0.2
}

# x_close WINDOW: the window manager's close, as the title bar's button does.
x_close() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    sleep 0.2
    xdotool key --clearmodifiers alt+F4
}
