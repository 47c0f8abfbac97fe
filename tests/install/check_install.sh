#!/usr/bin/env bash
# Checks an install the way a packager would: installs the build folder $1
# into a temporary prefix and builds the Debian package from it, then checks
# that every file is in place, that the validators and lintian pass, that the
# manual pages render without warnings and man finds the Japanese ones, that
# GLib takes the desktop entry, that the programs are hardened, that the
# installed programs run with nothing from the build tree, and that every
# place showing the version agrees.
#   tests/install/check_install.sh BUILD_DIR      (a Release build)
set -euo pipefail
build=$(cd "${1:?usage: check_install.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
export LC_ALL=C.UTF-8

tmp=$(mktemp -d)
# The runs keep their undo records here, not in the user's state folder.
export XDG_STATE_HOME="$tmp/state"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "check_install: FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "check_install: ok: $*"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
app_id=$(sed -n 's/^QUONDEL_APP_ID:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] && [ -n "$app_id" ] || { echo "check_install: $build is not configured" >&2; exit 1; }
echo "check_install: version $version, id $app_id"

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# --- Every file a packager expects, named as the desktop entry names them.
expected=(
    bin/quondel bin/quondel-run
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
    share/man/man1/quondel.1.gz share/man/man1/quondel-run.1.gz
    share/man/ja/man1/quondel.1.gz share/man/ja/man1/quondel-run.1.gz
    share/bash-completion/completions/quondel-run
    share/doc/quondel/copyright share/doc/quondel/changelog.gz share/doc/quondel/CHANGELOG.md
    share/doc/quondel/README.md share/doc/quondel/script-language.md
)
for png in "$src"/ui/icons/quondel-*.png; do
    size=${png##*-}
    size=${size%.png}
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for f in "${expected[@]}"; do
    [ -f "$prefix/$f" ] || fail "missing $f"
done
ok "${#expected[@]} files installed"

# Each PNG's own size is the size its folder names (bytes 16-23: width, height).
for f in "$prefix"/share/icons/hicolor/*x*/apps/"$app_id".png; do
    read -r w h < <(od -An -j16 -N8 -tu1 "$f" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    dir=$(basename "$(dirname "$(dirname "$f")")")
    [ "${w}x${h}" = "$dir" ] || fail "icon in $dir is ${w}x${h}"
done

# --- The validators.
desktop="$prefix/share/applications/$app_id.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || true
[ -z "$out" ] && ok "desktop-file-validate" || fail "desktop-file-validate: $out"
grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry's Icon is not $app_id"
grep -qx "Exec=quondel %f" "$desktop" || fail "the desktop entry does not start quondel"
# GLib, through which GNOME-family menus read the entries, takes this one (it
# drops an entry whose TryExec names more than a program, which neither
# validator notices) and finds the program it names on the path. python3-gi
# is for Debian's own interpreter, whichever python3 comes first on the path.
out=$(PATH="$prefix/bin:$PATH" /usr/bin/python3 - "$desktop" 2>&1 <<'PY'
import sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
try:
    app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:  # the constructor returned NULL
    app = None
if app is None:
    sys.exit("GLib does not load the entry")
print(app.get_name(), app.get_executable(), app.get_commandline())
PY
) && [ "$out" = "Quondel quondel quondel %f" ] && ok "GLib loads the desktop entry" ||
    fail "GLib and the desktop entry: $out"
out=$(appstreamcli validate --no-net --no-color "$prefix/share/metainfo/$app_id.metainfo.xml" 2>&1) &&
    ! grep -q '^[EW]:' <<<"$out" && ok "appstreamcli validate" || fail "appstreamcli validate: $out"

# --- The manual pages render without a warning (the English ones in any locale).
for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/ja/man1/*.1.gz; do
    locales=(C.UTF-8)
    [[ $page == */ja/* ]] || locales+=(C)
    for loc in "${locales[@]}"; do
        out=$(LC_ALL=$loc MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || out="fails: $out"
        [ -z "$out" ] || fail "man ${page#"$prefix"/} ($loc): $out"
    done
    for section in SYNOPSIS OPTIONS "SCRIPT LANGUAGE" FILES "EXIT STATUS" ENVIRONMENT "SEE ALSO"; do
        [[ $page == */ja/* ]] && break
        zcat "$page" | grep -q "^\.SH \"\?$section\"\?$" || fail "${page#"$prefix"/} has no $section"
    done
done
ok "manual pages render"

# man finds the Japanese pages for a Japanese user (LANG=ja_JP.UTF-8, built
# here from the locales package's sources so no system locale is needed) and
# for man -L ja, and the English ones otherwise.
mkdir -p "$tmp/locale"
if localedef -i ja_JP -c -f UTF-8 "$tmp/locale/ja_JP.UTF-8" >"$tmp/localedef.log" 2>&1; then
    for page in quondel-run quondel; do
        while read -r heading lang opts; do
            out=$(env -u LC_ALL -u LANGUAGE "$lang" LOCPATH="$tmp/locale" MANPATH="$prefix/share/man" \
                MANWIDTH=80 man $opts "$page" 2>&1) || true
            grep -qx "$heading" <<<"$out" ||
                fail "man ${opts:+$opts }$page with $lang shows no $heading: $(head -3 <<<"$out")"
        done <<'CASES'
名前 LANG=ja_JP.UTF-8
名前 LANG=C.UTF-8 -L ja
NAME LANG=C.UTF-8
CASES
    done
else
    fail "cannot build the ja_JP.UTF-8 locale (is locales installed?): $(cat "$tmp/localedef.log")"
fi
ok "man shows the Japanese pages in Japanese"

# --- The bash completion offers the options, folders after --dir, and files.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    mkdir -p "$tmp/compl/sub folder"
    : >"$tmp/compl/script.txt"
    complete_line() {  # complete_line LINE WORD...: what completing LINE, split as WORDs, offers
        (
            cd "$tmp/compl"
            . /usr/share/bash-completion/bash_completion
            . "$prefix/share/bash-completion/completions/quondel-run"
            COMP_LINE=$1
            COMP_POINT=${#COMP_LINE}
            shift
            COMP_WORDS=(quondel-run "$@")
            COMP_CWORD=$#
            _quondel_run
            printf '%s\n' "${COMPREPLY[@]}" | sort
        )
    }
    expect_completion() {  # expect_completion EXPECTED LINE WORD...
        local got
        got=$(complete_line "${@:2}")
        [ "$got" = "$1" ] || fail "completing \"$2\" offers \"$got\", not \"$1\""
    }
    expect_completion "$(printf -- '--dir\n--dry-run')" "quondel-run --d" --d
    expect_completion "--dry-run" "quondel-run --dr" --dr
    expect_completion "$(printf -- '--verbose\n--version')" "quondel-run --ve" --ve
    expect_completion "sub folder" "quondel-run --dir " --dir ''
    expect_completion "sub folder" "quondel-run --dir=s" --dir = s
    expect_completion "$(printf 'script.txt\nsub folder')" "quondel-run " ''
    expect_completion "" "quondel-run --version " --version ''
    expect_completion "$(printf -- '--backup\n--backup=')" "quondel-run --ba" --ba
    expect_completion "$(printf 'none\nnumbered')" "quondel-run --backup=n" --backup = n
    complete_line "quondel-run -" - | grep -qx -- - ||
        fail "completing \"quondel-run -\" does not offer - (the script from standard input)"
    ok "bash completion"
else
    fail "bash-completion is not installed"
fi

# --- The programs run from a root ($1) with nothing from the build tree.
check_programs() {  # check_programs ROOT_BIN_DIR WHAT
    local bin=$1 what=$2 f
    for f in "$bin/quondel" "$bin/quondel-run"; do
        if readelf -d "$f" | grep -Eq 'RPATH|RUNPATH'; then fail "$what: $f has a run path"; fi
        if grep -aqF -e "$build" -e "$src/" "$f"; then fail "$what: $f holds a path of the build or source tree"; fi
    done
    [ "$(env -u LD_LIBRARY_PATH "$bin/quondel-run" --version)" = "quondel-run $version" ] ||
        fail "$what: quondel-run --version"
    [ "$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY "$bin/quondel" --version)" = "quondel $version" ] ||
        fail "$what: quondel --version without a display"
    env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY "$bin/quondel" --help | grep -q '^使い方：quondel' ||
        fail "$what: quondel --help without a display"
    # The window program starts and stays up until it is stopped.
    local rc=0
    env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 3 "$bin/quondel" >/dev/null 2>&1 || rc=$?
    [ "$rc" -eq 124 ] || fail "$what: quondel did not keep running (exit $rc)"
    # Every example gives its expected output.
    local work
    work=$(mktemp -d "$tmp/work.XXXXXX")
    cp -r "$src/examples/." "$work/"
    for script in "$work"/script-*.txt "$work/chain.txt"; do
        local name result
        name=$(basename "$script" .txt)
        result=result-${name#script-}.txt
        if ! env -u LD_LIBRARY_PATH "$bin/quondel-run" --dir "$work" "$script"; then
            fail "$what: quondel-run $name failed"
        elif ! cmp -s "$work/$result" "$src/examples/expected/$result"; then
            fail "$what: $result differs from examples/expected"
        fi
    done
    ok "$what: programs run, examples give the expected output"
}
check_programs "$prefix/bin" "install"

# --- Every place that shows the version shows $version.
for page in "$prefix"/share/man/man1/*.1.gz "$prefix"/share/man/ja/man1/*.1.gz; do
    zcat "$page" | grep -q "^\.TH .* \"Quondel $version\"" || fail "${page#"$prefix"/} shows another version"
done
grep -q "<release version=\"$version\"" "$prefix/share/metainfo/$app_id.metainfo.xml" ||
    fail "the AppStream release is not $version"
[ "$(grep -m1 -o '^## \[[0-9][^]]*\]' "$src/CHANGELOG.md")" = "## [$version]" ] ||
    fail "CHANGELOG.md's latest release is not $version"
zcat "$prefix/share/doc/quondel/changelog.gz" | head -1 | grep -qF "quondel ($version)" ||
    fail "the Debian change log is not at $version"

# --- The build hardens the programs unless the caller gives flags of its own,
# and checks the string functions only where the optimiser runs and no
# sanitizer does: what each configuration compiles quondel-run's main with.
compile_line() {  # compile_line NAME [ENV=VALUE...] -- CMAKE_ARGS...: the compile command
    local dir=$tmp/configure-$1 envs=()
    shift
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS "${envs[@]}" cmake -S "$src" -B "$dir" \
        -DQUONDEL_BUILD_UI=OFF -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
    /usr/bin/python3 -c 'import json, sys
print(next(c["command"] for c in json.load(open(sys.argv[1])) if c["file"].endswith("/cli/main.cpp")))' \
        "$dir/compile_commands.json"
}
has() { grep -q -- "$1" <<<"$line" && echo yes || echo no; }
while read -r name stack fortify env_arg args; do
    [ "$env_arg" = - ] && env_arg=
    line=$(compile_line "$name" $env_arg -- $args)
    [ "$(has -fstack-protector-strong)" = "$stack" ] && [ "$(has -D_FORTIFY_SOURCE=2)" = "$fortify" ] ||
        fail "$name: stack protector $(has -fstack-protector-strong), FORTIFY $(has -D_FORTIFY_SOURCE=2): $line"
done <<'CASES'
release       yes yes -                   -DCMAKE_BUILD_TYPE=Release
debug         yes no  -                   -DCMAKE_BUILD_TYPE=Debug
sanitizer     yes no  -                   -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUONDEL_SANITIZE=ON
env-flags     no  no  CXXFLAGS=-O1        -DCMAKE_BUILD_TYPE=Release
cmake-flags   no  no  -                   -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-O1
CASES
ok "hardening flags where they belong"

# --- The Debian package.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb=$tmp/package/quondel_${version}_$arch.deb
if [ ! -f "$deb" ]; then
    fail "cpack made no quondel_${version}_$arch.deb: $(ls "$tmp/package")"
    echo "check_install: $failures failure(s)" >&2
    exit 1
fi
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for field in Maintainer Description Section Priority Recommends; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
echo "check_install: Depends: $depends"
# The hardening tags are notes (-I) and fail the check all the same.
if out=$(lintian --fail-on error,warning -I --pedantic "$deb" 2>&1 |
    grep -v 'running with root privileges'; exit "${PIPESTATUS[0]}"); then
    [ -z "$out" ] || echo "$out" | sed 's/^/check_install: lintian: /'
    if grep -q ' hardening-' <<<"$out"; then fail "the programs lack hardening"; else ok "lintian"; fi
else
    fail "lintian: $out"
fi
# apt can install it here (a dry run: the dependencies resolve).
apt-get install -s "$deb" >"$tmp/apt.log" 2>&1 || fail "apt-get install -s: $(cat "$tmp/apt.log")"

# The package holds what the install holds, and runs from a throw-away root.
root=$tmp/root
dpkg -x "$deb" "$root"
diff <(cd "$root/usr" && find . -type f | sort) <(cd "$prefix" && find . -type f | sort) >"$tmp/diff" ||
    fail "the package and the install hold different files: $(cat "$tmp/diff")"
check_programs "$root/usr/bin" "package"

if [ "$failures" -ne 0 ]; then
    echo "check_install: $failures failure(s)" >&2
    exit 1
fi
echo "check_install: all checks passed"
