#!/usr/bin/env bash
# Times every processing keyword of quondel-run against the standard command
# that does the closest work on the same file, and says which goals hold.
#
#   bench/run.sh [--small] [--size MB] [--runs N] [--build DIR] [--curve MB]
#                [--only GROUP[,GROUP...]] [--qrun PATH]
#
# Default: a 500 MB data set, 5 timed runs of each command (after one
# untimed warm-up run), plus a peak-memory check of quondel-run on a 50 MB
# set. Each quondel-run command runs with its threads as they come and with
# --jobs 1. --small: 20 MB, 3 runs, no second memory check. --curve MB: only
# the speed-up with 1, 2, 4 and 8 threads on an MB megabyte set, as a table
# and as doc/speedup.png. --only GROUP: only the commands of one group (the
# first column, such as "budget"; several separated by commas). --qrun PATH:
# time that quondel-run (another build, say) in place of the one built here.
# Data sets are kept in bench/data/ (re-used when present); outputs are
# deleted after every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size=500
runs=5
build=$root/build-perf
curve=0
only=""
qrun_given=""
while [ $# -gt 0 ]; do
    case $1 in
        --small) size=20; runs=3 ;;
        --size) size=$2; shift ;;
        --runs) runs=$2; shift ;;
        --build) build=$2; shift ;;
        --curve) curve=$2; shift ;;
        --only) only=$2; shift ;;
        --qrun) qrun_given=$2; shift ;;
        -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench/run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done
# shellcheck source=../tools/deps.sh
. "$root/tools/deps.sh"
quondel_install_deps time mawk ripgrep icu-devtools nkf gnuplot-nox
for tool in /usr/bin/time mawk iconv rg uconv nkf gnuplot; do
    command -v "$tool" >/dev/null || { echo "bench/run.sh: $tool is missing" >&2; exit 1; }
done
export LC_ALL=C.UTF-8  # a user's locale; peers that ask for C set it themselves

echo "== Building quondel-run and the data generator (Release, $build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUONDEL_BENCH=ON \
    -DBUILD_TESTING=OFF -DQUONDEL_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target quondel-run quondel-bench-gen >/dev/null
qrun=${qrun_given:-$build/cli/quondel-run}
gen=$build/bench/quondel-bench-gen
scripts=$root/bench/scripts

# make_data MB: the data set of about MB megabytes, in bench/data/MBmb/:
# data.csv and data.tsv (the same lines with tabs, so without commas),
# data-cp932.csv and data-utf16.csv (UTF-16LE with a byte-order mark) holding
# the same text, data-ascii.csv (data.csv with every byte above 0x7F turned
# into "x": the same size, all ASCII), and two-line files in UTF-8 and CP932.
# The inputs of the "budget" group, made from the ASCII copy so that no cut
# splits a character: long-lines.csv (16 lines of MB/16 MB, their records
# short), one-line.csv (2 MB megabytes without a line end), ten-lines.csv (10
# lines of MB/5 MB), late-cp932.csv (the ASCII copy twice, then one line in
# CP932) and quoted.csv (one quoted record of 2 MB/5 megabytes, line ends and
# commas inside).
make_data() {
    local mb=$1 dir=$root/bench/data/${1}mb
    if [ ! -s "$dir/data.tsv" ]; then
        local free
        free=$(df -Pm "$root/bench" | awk 'NR==2 {print $4}')
        if [ "$free" -lt $((mb * 18)) ]; then
            echo "bench/run.sh: $free MB free, a $mb MB set needs about $((mb * 18)) MB" >&2
            exit 1
        fi
        echo "== Generating the $mb MB data set in $dir" >&2
        mkdir -p "$dir"
        "$gen" "$mb" 20261222 "$dir/data.csv" "$dir/data.tsv"
    fi
    # derive NAME COMMAND...: NAME from COMMAND's output, unless present.
    derive() {
        local name=$1
        shift
        [ -s "$dir/$name" ] && return 0
        echo "== Making $dir/$name" >&2
        "$@" > "$dir/$name.part"
        mv "$dir/$name.part" "$dir/$name"
    }
    derive data-cp932.csv iconv -f UTF-8 -t CP932 "$dir/data.csv"
    derive data-utf16.csv sh -c 'printf "\377\376"; iconv -f UTF-8 -t UTF-16LE "$1"' sh "$dir/data.csv"
    derive data-ascii.csv env LC_ALL=C tr '\200-\377' x < "$dir/data.csv"
    derive two-lines.csv head -n 2 "$dir/data.csv"
    derive two-lines-cp932.csv iconv -f UTF-8 -t CP932 "$dir/two-lines.csv"
    [ -e "$dir/empty.csv" ] || : > "$dir/empty.csv"
    local unit=$((mb * 1048576)) ascii=$dir/data-ascii.csv
    if [ ! -s "$dir/quoted.csv" ]; then
        # The ASCII copy with commas for line ends, at least 2 MB megabytes.
        local flat=$dir/flat.part copies i
        copies=$((2 * unit / $(stat -c %s "$ascii") + 1))
        for ((i = 0; i < copies; i++)); do cat "$ascii"; done | tr '\n' , > "$flat"
        derive long-lines.csv sh -c 'head -c "$2" "$1" > "$1.line"; for i in $(seq 16); do cat "$1.line"; echo; done; rm "$1.line"' sh "$flat" $((unit / 16))
        derive one-line.csv head -c $((2 * unit)) "$flat"
        derive ten-lines.csv sh -c 'for i in $(seq 10); do head -c "$2" "$1"; echo; done' sh "$flat" $((unit / 5))
        rm -f "$flat"
        derive late-cp932.csv sh -c 'cat "$1" "$1"; printf "\223\214\213\236,end\n"' sh "$ascii"
        derive quoted.csv sh -c 'printf "\""; head -c "$2" "$1" | sed "s/\"/\"\"/g"; printf "\"\n"' sh "$ascii" $((2 * unit / 5))
    fi
    echo "$dir"
}

# run_once OUT IN READS ARGS...: runs ARGS (stdin from IN unless "-", stdout
# to OUT unless the command writes OUT itself) after deleting OUT, flushing
# the disk and reading READS, the file the command reads, into the page
# cache; prints "seconds peak-RSS-KiB". Every command is timed on a file in
# memory: this machine drops its page cache from time to time, and the first
# command to read a file again would otherwise time the disk.
run_once() {
    local out=$1 in=$2 reads=$3
    shift 3
    rm -f "$out"
    sync
    cat "$reads" > /dev/null
    local t0 t1 rss
    t0=$EPOCHREALTIME
    if [ "$in" = - ]; then
        /usr/bin/time -f %M -o "$tmp/rss" "$@" > /dev/null  # the lines of --verbose
    else
        /usr/bin/time -f %M -o "$tmp/rss" "$@" < "$in" > "$out"
    fi
    t1=$EPOCHREALTIME
    rss=$(tail -n 1 "$tmp/rss")
    rm -f "$out"
    awk -v a="$t0" -v b="$t1" -v r="$rss" 'BEGIN {printf "%.4f %s\n", b - a, r}'
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The speed-up curve: the median of RUNS runs of a few keywords with 1, 2, 4
# and 8 threads, over the time with one, as a table and a plot.
if [ "$curve" -gt 0 ]; then
    # Only the files the curve reads.
    data=$root/bench/data/${curve}mb
    if [ ! -s "$data/data.tsv" ]; then
        echo "== Generating the $curve MB data set in $data" >&2
        mkdir -p "$data"
        "$gen" "$curve" 20261222 "$data/data.csv" "$data/data.tsv"
    fi
    [ -e "$data/empty.csv" ] || : > "$data/empty.csv"
    if [ ! -s "$data/data-utf16.csv" ]; then
        sh -c 'printf "\377\376"; iconv -f UTF-8 -t UTF-16LE "$1"' sh "$data/data.csv" > "$data/data-utf16.csv.part"
        mv "$data/data-utf16.csv.part" "$data/data-utf16.csv"
    fi
    if [ ! -s "$data/data-cp932.csv" ]; then
        iconv -f UTF-8 -t CP932 "$data/data.csv" > "$data/data-cp932.csv.part"
        mv "$data/data-cp932.csv.part" "$data/data-cp932.csv"
    fi
    echo "== $curve MB set: speed-up with 1, 2, 4 and 8 threads, median of $runs runs"
    echo "   load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
    curve_scripts=(strsrc strsrc-tokyo chrsep mrgdat-tsv strsrc-an-utf16 lincpy-cp932-to-utf8)
    declare -A base
    {
        echo "threads ${curve_scripts[*]}"
        for jobs in 1 2 4 8; do
            printf '%s' "$jobs"
            for s in "${curve_scripts[@]}"; do
                out=$data/$(awk '$1 == "otfile" {print $2}' "$scripts/$s.txt")
                reads=$data/$(awk '$1 == "infile" {print $2}' "$scripts/$s.txt")
                run_once "$out" - "$reads" "$qrun" --jobs "$jobs" --dir "$data" "$scripts/$s.txt" >/dev/null
                m=$(for ((r = 0; r < runs; r++)); do
                        run_once "$out" - "$reads" "$qrun" --jobs "$jobs" --dir "$data" "$scripts/$s.txt"
                    done | sort -n | awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}')
                [ "$jobs" = 1 ] && base[$s]=$m
                printf ' %s' "$(awk -v b="${base[$s]}" -v m="$m" 'BEGIN {printf "%.2f", b / m}')"
                echo "$s $jobs $m" >> "$tmp/seconds"
            done
            echo
        done
    } | tee "$tmp/curve.dat"
    echo "   load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "   median seconds (keyword, threads, seconds):"
    sed 's/^/   /' "$tmp/seconds"
    mkdir -p "$root/doc"
    gnuplot <<PLOT
set terminal pngcairo size 560,380 font ",10" noenhanced
set output "$root/doc/speedup.png"
set title "quondel-run, $curve MB file: speed-up over one thread"
set xlabel "threads (--jobs)"
set ylabel "speed-up"
set xtics (1, 2, 4, 8)
set key top left
set grid
plot for [i=2:7] "$tmp/curve.dat" using 1:i with linespoints title columnhead(i), x with lines dashtype 2 title "ideal"
PLOT
    echo "== Plot: $root/doc/speedup.png"
    exit 0
fi

data=$(make_data "$size")
small=""
if [ "$size" -ge 500 ]; then small=$(make_data 50); fi

# The commands: case|name|input file|stdin (or -)|command (words; @ = data folder).
cmds=(
    "mrgdat|quondel-run mrgdat|data.csv|-|$qrun --dir @ $scripts/mrgdat.txt"
    "mrgdat|cat|data.csv|data.csv|cat"
    "mrgdat|tr , \\n|data.csv|data.csv|tr , \\n"
    "strsrc|quondel-run strsrc|data.tsv|-|$qrun --dir @ $scripts/strsrc.txt"
    "strsrc|LC_ALL=C grep -F an|data.tsv|data.tsv|env LC_ALL=C grep -F an"
    "strsrc|rg -F an|data.tsv|data.tsv|rg -F an"
    "strcng|quondel-run strcng|data.tsv|-|$qrun --dir @ $scripts/strcng.txt"
    "strcng|LC_ALL=C sed s/an/on/|data.tsv|data.tsv|env LC_ALL=C sed s/an/on/"
    "sep|quondel-run chrsep|data.tsv|-|$qrun --dir @ $scripts/chrsep.txt"
    "sep|quondel-run endsep|data.tsv|-|$qrun --dir @ $scripts/endsep.txt"
    "sep|cut -d/ -f2|data.tsv|data.tsv|cut -d/ -f2"
    "sep|mawk -F/ NF>2{print \$2}|data.tsv|data.tsv|mawk -F/ NF>2{print\$2}"
    "strpls|quondel-run strpls|data.tsv|-|$qrun --dir @ $scripts/strpls.txt"
    "strpls|sed s/^/〒/|data.tsv|data.tsv|sed s/^/〒/"
    "cp932|quondel-run mrgdat (CP932)|data-cp932.csv|-|$qrun --dir @ $scripts/mrgdat-cp932.txt"
    "cp932|iconv -f CP932 -t UTF-8|data-cp932.csv|data-cp932.csv|iconv -f CP932 -t UTF-8"
    "cp932|uconv -f cp932 -t cp932|data-cp932.csv|data-cp932.csv|uconv -f cp932 -t cp932"
    "cp932|nkf --ic=CP932 --oc=CP932|data-cp932.csv|data-cp932.csv|nkf --ic=CP932 --oc=CP932"
    "strsrc 東京|quondel-run strsrc 東京|data.tsv|-|$qrun --dir @ $scripts/strsrc-tokyo.txt"
    "strsrc 東京|rg -F 東京|data.tsv|data.tsv|rg -F 東京"
    "encodings|rg -F 東京 (data.csv)|data.csv|data.csv|rg -F 東京"
    "no commas|quondel-run mrgdat (no commas)|data.tsv|-|$qrun --dir @ $scripts/mrgdat-tsv.txt"
    "no commas|cat (no commas)|data.tsv|data.tsv|cat"
    "utf16|quondel-run mrgdat (UTF-16LE)|data-utf16.csv|-|$qrun --dir @ $scripts/mrgdat-utf16.txt"
    "utf16|iconv -f UTF-16 -t UTF-16|data-utf16.csv|data-utf16.csv|iconv -f UTF-16 -t UTF-16"
    "encodings|quondel-run mrgdat (ASCII)|data-ascii.csv|-|$qrun --dir @ $scripts/mrgdat-ascii.txt"
    "encodings|quondel-run strsrc an (UTF-8)|data.csv|-|$qrun --dir @ $scripts/strsrc-an-utf8.txt"
    "encodings|quondel-run strsrc an (CP932)|data-cp932.csv|-|$qrun --dir @ $scripts/strsrc-an-cp932.txt"
    "encodings|quondel-run strsrc an (UTF-16LE)|data-utf16.csv|-|$qrun --dir @ $scripts/strsrc-an-utf16.txt"
    "encodings|quondel-run strsrc 東京 (UTF-8)|data.csv|-|$qrun --dir @ $scripts/strsrc-tokyo-utf8.txt"
    "encodings|quondel-run strsrc 東京 (CP932)|data-cp932.csv|-|$qrun --dir @ $scripts/strsrc-tokyo-cp932.txt"
    "encodings|quondel-run strsrc 東京 (UTF-16LE)|data-utf16.csv|-|$qrun --dir @ $scripts/strsrc-tokyo-utf16.txt"
    "encodings|quondel-run strsrc 東京 (CP932 to UTF-8)|data-cp932.csv|-|$qrun --dir @ $scripts/strsrc-tokyo-cp932-to-utf8.txt"
    "encodings|quondel-run --verbose strsrc an (UTF-8)|data.csv|-|$qrun --verbose --dir @ $scripts/strsrc-an-utf8.txt"
    "linsrc|quondel-run linsrc|data.csv|-|$qrun --dir @ $scripts/linsrc.txt"
    "linsrc|LC_ALL=C grep -F an (CSV)|data.csv|data.csv|env LC_ALL=C grep -F an"
    "linsrc|rg -F an (CSV)|data.csv|data.csv|rg -F an"
    "lincng|quondel-run lincng|data.csv|-|$qrun --dir @ $scripts/lincng.txt"
    "lincng|LC_ALL=C sed s/an/on/g (CSV)|data.csv|data.csv|env LC_ALL=C sed s/an/on/g"
    "lincpy|quondel-run lincpy|data.csv|-|$qrun --dir @ $scripts/lincpy.txt"
    "lincpy|cat (CSV)|data.csv|data.csv|cat"
    "linwid|quondel-run linwid ascii kana (CP932)|data-cp932.csv|-|$qrun --dir @ $scripts/linwid-cp932.txt"
    "linwid|quondel-run lincpy (CP932)|data-cp932.csv|-|$qrun --dir @ $scripts/lincpy-cp932.txt"
    "linwid|nkf -s -S -m0 -Z0 -X|data-cp932.csv|data-cp932.csv|nkf -s -S -m0 -Z0 -X"
    "two lines|quondel-run mrgdat (two lines, UTF-8)|two-lines.csv|-|$qrun --dir @ $scripts/two-lines-utf8.txt"
    "two lines|quondel-run mrgdat (two lines, CP932)|two-lines-cp932.csv|-|$qrun --dir @ $scripts/two-lines-cp932.txt"
    "CP932 to UTF-8|quondel-run lincpy (CP932 to UTF-8)|data-cp932.csv|-|$qrun --dir @ $scripts/lincpy-cp932-to-utf8.txt"
    "CP932 to UTF-8|iconv -f CP932 -t UTF-8 (whole file)|data-cp932.csv|data-cp932.csv|iconv -f CP932 -t UTF-8"
    "CP932 to UTF-8|uconv -f cp932 -t utf-8|data-cp932.csv|data-cp932.csv|uconv -f cp932 -t utf-8"
    "CP932 to UTF-8|nkf -S -w|data-cp932.csv|data-cp932.csv|nkf -S -w"
    "UTF-8 to CP932|quondel-run lincpy (UTF-8 to CP932)|data.csv|-|$qrun --dir @ $scripts/lincpy-utf8-to-cp932.txt"
    "UTF-8 to CP932|iconv -f UTF-8 -t CP932|data.csv|data.csv|iconv -f UTF-8 -t CP932"
    "UTF-16LE to UTF-8|quondel-run lincpy (UTF-16LE to UTF-8)|data-utf16.csv|-|$qrun --dir @ $scripts/lincpy-utf16-to-utf8.txt"
    "UTF-16LE to UTF-8|iconv -f UTF-16 -t UTF-8|data-utf16.csv|data-utf16.csv|iconv -f UTF-16 -t UTF-8"
    "budget|quondel-run mrgdat (16 long lines)|long-lines.csv|-|$qrun --dir @ $scripts/mrgdat-long-lines.txt"
    "budget|quondel-run lincpy (16 long lines)|long-lines.csv|-|$qrun --dir @ $scripts/lincpy-long-lines.txt"
    "budget|quondel-run mrgdat (no line end)|one-line.csv|-|$qrun --dir @ $scripts/mrgdat-one-line.txt"
    "budget|quondel-run lincpy (10 long lines)|ten-lines.csv|-|$qrun --dir @ $scripts/lincpy-ten-lines.txt"
    "budget|quondel-run mrgdat (ASCII, CP932 at the end)|late-cp932.csv|-|$qrun --dir @ $scripts/mrgdat-late-cp932.txt"
    "budget|quondel-run strpls (one quoted record)|quoted.csv|-|$qrun --dir @ $scripts/strpls-quoted.txt"
)
if [ -n "$only" ]; then
    kept=()
    IFS=, read -r -a groups <<< "$only"
    for entry in "${cmds[@]}"; do
        for g in "${groups[@]}"; do
            [ "${entry%%|*}" = "$g" ] && kept+=("$entry")
        done
    done
    [ ${#kept[@]} -gt 0 ] || { echo "bench/run.sh: no command in group $only" >&2; exit 2; }
    cmds=("${kept[@]}")
fi

# Each of our commands also with one thread, right after it.
with_one=()
for entry in "${cmds[@]}"; do
    with_one+=("$entry")
    IFS='|' read -r g n f i w <<< "$entry"
    case $n in
        quondel-run*) with_one+=("$g|quondel-run --jobs 1 ${n#quondel-run }|$f|$i|${w/#$qrun /$qrun --jobs 1 }") ;;
    esac
done
cmds=("${with_one[@]}")

# time_cmd DIR INDEX: one run of command INDEX on the set in DIR.
time_cmd() {
    local dir=$1 entry=${cmds[$2]}
    IFS='|' read -r _ name file in words <<< "$entry"
    local -a argv
    read -r -a argv <<< "${words//@/$dir}"
    local out=$dir/out-peer.txt
    if [ "$in" = - ]; then
        out=$dir/$(awk '$1 == "otfile" {print $2}' "${argv[-1]}")
        run_once "$out" - "$dir/$file" "${argv[@]}"
    else
        run_once "$out" "$dir/$in" "$dir/$file" "${argv[@]}"
    fi
}

echo "== $size MB set: 1 warm-up and $runs timed runs of ${#cmds[@]} commands (interleaved)"
results=$tmp/results
: > "$results"
for ((r = 0; r <= runs; r++)); do
    for i in "${!cmds[@]}"; do
        m=$(time_cmd "$data" "$i")
        if [ "$r" -gt 0 ]; then echo "$i $m" >> "$results"; fi
    done
    if [ "$r" -gt 0 ]; then echo "   run $r of $runs done"; fi
done
if [ -n "$small" ]; then
    echo "== 50 MB set: peak memory of quondel-run"
    for i in "${!cmds[@]}"; do
        case ${cmds[$i]} in *"|-|"*) echo "$i $(time_cmd "$small" "$i")" >> "$tmp/small" ;; esac
    done
fi
: >> "$tmp/small"

# Summary table and goals.
for i in "${!cmds[@]}"; do
    IFS='|' read -r group name file _ _ <<< "${cmds[$i]}"
    bytes=$(stat -c %s "$data/$file")
    echo "$i|$group|$name|$bytes"
done > "$tmp/cmds"
echo
machine="$(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
judged=0
if [ "$size" -ge 500 ]; then judged=1; fi
# Goals of the passes on several threads are judged on 8 cores or more.
awk -F'|' -v runs="$runs" -v size="$size" -v judged="$judged" -v cores="$(nproc)" -v when="$(date -u '+%Y-%m-%d')" -v machine="$machine" \
    -f "$root/bench/summary.awk" "$tmp/cmds" "$results" "$tmp/small"
