# Shared by the end-to-end test and the screenshot script: starts a private
# X server with a window manager, and helps find and poke the program's
# windows. Source it; call x_start first and x_stop on exit.

x_start() {
    # A server that another one's ending disturbs (two sessions on one
    # machine may pick the same number in turn) is given up and another
    # started.
    local attempt
    for attempt in 1 2 3; do
        x_start_once && break
        x_stop
        [ "$attempt" -lt 3 ] || return 1
        echo "the X session did not start; starting another" >&2
    done
    unset QT_QPA_PLATFORM
    # For a program built with the sanitizers: system libraries' own leaks.
    export LSAN_OPTIONS="suppressions=$(dirname "${BASH_SOURCE[0]}")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

x_start_once() {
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
    # The window manager is up once it has numbered the desktops: windows
    # mapped from then on are its to place and focus.
    local _
    for _ in $(seq 1 300); do
        xdotool get_num_desktops >/dev/null 2>&1 && return 0
        kill -0 "$X_WM_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "the window manager did not start on $X_DISPLAY" >&2
    return 1
}

x_stop() {
    local pid
    for pid in ${X_WM_PID:-} ${X_XVFB_PID:-}; do
        { kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; } || true
    done
    X_WM_PID= X_XVFB_PID=
    return 0
}

# The waits below poll what the screen shows; their SECONDS only bound how
# long a failure takes to be reported.

# x_wait_window TITLE [SECONDS]: prints the id of the visible window whose
# whole title is TITLE, waiting for it to appear.
x_wait_window() {
    local title="$1" tries=$(( ${2:-30} * 10 )) id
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
    local title="$1" tries=$(( ${2:-30} * 10 ))
    for _ in $(seq 1 "$tries"); do
        xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

# x_wait_destroyed WINDOW [SECONDS]: waits until the window no longer exists
# (hidden is not enough).
x_wait_destroyed() {
    local tries=$(( ${2:-30} * 10 ))
    for _ in $(seq 1 "$tries"); do
        xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

# x_wait_active WINDOW [SECONDS]: waits until the window is the active one.
x_wait_active() {
    local tries=$(( ${2:-30} * 10 ))
    for _ in $(seq 1 "$tries"); do
        [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# x_click WINDOW X Y [COUNT]: clicks at a place inside the window's client
# area. The window is active first, so that the keys typed next go to it; the
# program takes the pointer's and the keys' events in the order they are sent.
x_click() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    # One connection: the server takes the move before the click.
    xdotool mousemove --window "$1" "$2" "$3" click --repeat "${4:-1}" --delay 60 1
}

# x_close WINDOW: the window manager's close, as the title bar's button does.
x_close() {
    xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
}
