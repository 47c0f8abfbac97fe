# Turns the timings of bench/run.sh into its Markdown table and its goals.
#
#   awk -F'|' -v runs=N -v size=MB -v judged=0|1 -v cores=N -v when=DATE -v machine=TEXT -f summary.awk CMDS RESULTS SMALL
#
# CMDS:    one line per command: index|group|name|input bytes
# RESULTS: one line per timed run: index seconds peak-RSS-KiB
# SMALL:   the same for the 50 MB memory check (may be empty)
# A command whose name starts with "quondel-run" is ours; every other command
# is a peer, compared with our commands of the same group. judged=0 (a set
# smaller than the default) prints every goal's figure but judges none: small
# files time mostly the start of each program. The goals of passes on several
# threads (goal8) are judged only with 8 cores or more.

FILENAME == ARGV[1] { group[$1] = $2; name[$1] = $3; bytes[$1] = $4; n++; next }
FILENAME == ARGV[2] { record_run($0, seconds, runs_of, peak); next }
{ split($0, f, " "); small_peak[f[1]] = f[3] }

function record_run(line, seconds, runs_of, peak,   f, k) {
    split(line, f, " ")
    k = f[1]
    seconds[k, ++runs_of[k]] = f[2]
    if (f[3] > peak[k]) peak[k] = f[3]
}

# Sorts a[1..m] (insertion sort: a handful of values) and returns its median.
function sorted_median(a, m,   i, j, v) {
    for (i = 2; i <= m; i++) {
        v = a[i]
        for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]
        a[j + 1] = v
    }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
}

function median(k,   i, a) {
    for (i = 1; i <= runs_of[k]; i++) a[i] = seconds[k, i]
    return sorted_median(a, runs_of[k])
}

# "1.23" or "1.23 / 2.34": a peer's median over each of our commands in its group.
function ratios(k,   j, out, sep) {
    for (j = 0; j < n; j++)
        if (ours[j] && group[j] == group[k]) {
            out = out sep sprintf("%.2f", med[k] / med[j])
            sep = " / "
        }
    return out
}

function print_table(   k, mem) {
    printf "| keyword | command | median s | input MB/s | peer s ÷ quondel s | peak RSS MB |\n"
    printf "|---|---|---:|---:|---:|---:|\n"
    for (k = 0; k < n; k++) {
        mem = sprintf("%.1f", peak[k] / 1024)
        if (ours[k] && (k in small_peak)) mem = mem sprintf(" (50 MB: %.1f)", small_peak[k] / 1024)
        printf "| %s | `%s` | %.3f | %.0f | %s | %s |\n", group[k], name[k], med[k],
               bytes[k] / 1e6 / med[k], ours[k] ? "" : ratios(k), mem
    }
    printf "\n%d MB set, median of %d runs, %s, %s. The ratio column is the peer's time over quondel-run's: above 1, quondel-run is faster. Each goal below is judged on the median of the ratios of the runs taken in turn (a command and the one it is compared with, seconds apart in each round).\n\n", size, runs, when, machine
}

function verdict(ok) {
    if (!judged) return sprintf("not judged (a %d MB set is too small for the goals)", size)
    if (threaded && cores < 8) return sprintf("not judged (%d cores: the goal is for 8 or more)", cores)
    return ok ? "holds" : "DOES NOT HOLD"
}

# The median of the ratios seconds of `b` ÷ seconds of `a` over the runs
# taken in turn. Every round runs each command once, so the i-th runs of two
# commands of a group are seconds apart: their ratio cancels the swings of a
# shared machine that last longer than that, which a ratio of two medians of
# a few runs does not (one median can fall on a slow stretch, the other on a
# fast one).
function in_turn(a, b,   i, m, r, mid) {
    m = runs_of[a] < runs_of[b] ? runs_of[a] : runs_of[b]
    for (i = 1; i <= m; i++) r[i] = seconds[b, i] / seconds[a, i]
    mid = sorted_median(r, m)
    pairs = m
    spread = sprintf("%.2f–%.2f", r[1], r[m])
    return mid
}

# One goal: our command `qn` against `pn` (or the faster of `pn` and `pn2`),
# a peer or another of our commands: the time of `pn` over that of `qn`, the
# median of the ratios of the runs in turn.
function goal(qn, pn, factor, text, pn2,   r) {
    if (!(qn in index_of) || !(pn in index_of)) return  # not timed (see --only)
    if (pn2 != "" && med[index_of[pn2]] < med[index_of[pn]]) pn = pn2
    r = in_turn(index_of[qn], index_of[pn])
    printf "- %s: %.2f times %s (runs in turn %s): %s\n", text, r, pn, spread, verdict(r >= factor)
}

# The same for a goal of the passes on several threads.
function goal8(qn, pn, factor, text) {
    threaded = 1
    goal(qn, pn, factor, text)
    threaded = 0
}

# Peak memory stays under 16 MB on one thread and 64 MB with all of them,
# and does not grow with the input.
function memory_goals(   k, flat, most, threads) {
    for (k = 0; k < n; k++) {
        if (!ours[k] || group[k] == "budget") continue
        # With threads, the chunks in flight (two per thread) vary with the
        # timing of a run: up to 8 MB between two sets is that, not growth.
        threads = name[k] !~ /--jobs 1/
        most = threads ? 64 : 16
        flat = peak[k] < most * 1024 &&
               (!(k in small_peak) || peak[k] - small_peak[k] < (threads ? 8 : 1) * 1024)
        printf "- %s peak RSS %.1f MB%s: %s\n", name[k], peak[k] / 1024,
               (k in small_peak) ? sprintf(" (50 MB set %.1f MB)", small_peak[k] / 1024) : "",
               judged ? (flat ? sprintf("holds (under %d MB, flat)", most) : "DOES NOT HOLD") : verdict(flat)
    }
}

# Whatever the input, the run with threads takes no more memory than the run
# on one thread and the chunks in flight (64 MB), and no more than 1.1 times
# its time: each command of the "budget" group against its --jobs 1 twin,
# run right after it in every round.
function budget_goals(   k, j, rss, t, r) {
    for (k = 0; k < n; k++) {
        if (!ours[k] || group[k] != "budget" || name[k] ~ /--jobs 1/) continue
        j = index_of["quondel-run --jobs 1 " substr(name[k], length("quondel-run ") + 1)]
        rss = peak[k] <= peak[j] + 64 * 1024
        r = in_turn(j, k)
        t = r <= 1.1
        printf "- %s: peak RSS %.1f MB against %.1f MB on one thread, ≤ one thread's RSS + 64 MB: %s\n",
               name[k], peak[k] / 1024, peak[j] / 1024, verdict(rss)
        printf "- %s: %.2f times the time on one thread (median of %d runs in turn, %s; medians %.3f s and %.3f s), ≤ 1.1 × one thread's time: %s\n",
               name[k], r, pairs, spread, med[k], med[j], verdict(t)
    }
}

END {
    for (k = 0; k < n; k++) {
        med[k] = median(k)
        ours[k] = name[k] ~ /^quondel-run/
        index_of[name[k]] = k
    }
    print_table()
    goal("quondel-run mrgdat", "cat", 0.5, "mrgdat: at least half the throughput of cat")
    goal("quondel-run mrgdat", "tr , \\n", 1.0001, "mrgdat: above tr")
    goal("quondel-run strsrc", "LC_ALL=C grep -F an", 1, "strsrc: at least equal to grep -F")
    goal("quondel-run strcng", "LC_ALL=C sed s/an/on/", 2, "strcng: at least twice sed")
    goal("quondel-run chrsep", "cut -d/ -f2", 1.5, "chrsep: 1.5 times the faster of cut and mawk", "mawk -F/ NF>2{print $2}")
    goal("quondel-run endsep", "cut -d/ -f2", 1.5, "endsep: 1.5 times the faster of cut and mawk", "mawk -F/ NF>2{print $2}")
    goal("quondel-run strpls", "sed s/^/〒/", 2, "strpls: at least twice sed")
    goal("quondel-run mrgdat (CP932)", "iconv -f CP932 -t UTF-8", 1, "mrgdat CP932: at least equal to iconv")
    goal("quondel-run strsrc", "rg -F an", 1, "strsrc an: at least equal to rg -F")
    goal("quondel-run strsrc 東京", "rg -F 東京", 1.2, "strsrc 東京: 1.2 times rg -F")
    goal("quondel-run mrgdat (no commas)", "cat (no commas)", 1, "mrgdat without commas: at least equal to cat")
    goal("quondel-run --jobs 1 mrgdat (ASCII)", "quondel-run --jobs 1 mrgdat", 0.9, "mrgdat all-ASCII: 0.9 of mrgdat on UTF-8 of the same size (one thread each)")
    goal("quondel-run --jobs 1 mrgdat (CP932)", "quondel-run --jobs 1 mrgdat", 0.6, "mrgdat CP932: 0.6 of the same text in UTF-8 (one thread each)")
    goal("quondel-run --jobs 1 strsrc 東京 (CP932)", "quondel-run --jobs 1 strsrc 東京 (UTF-8)", 0.6, "strsrc 東京 CP932: 0.6 of the same text in UTF-8 (one thread each)")
    goal("quondel-run mrgdat (CP932)", "uconv -f cp932 -t cp932", 3, "mrgdat CP932: 3 times uconv")
    goal("quondel-run mrgdat (UTF-16LE)", "iconv -f UTF-16 -t UTF-16", 2, "mrgdat UTF-16LE: twice iconv")
    goal("quondel-run --jobs 1 strsrc an (UTF-16LE)", "quondel-run --jobs 1 strsrc an (UTF-8)", 0.5, "strsrc an UTF-16LE: half the same text in UTF-8 (one thread each)")
    goal("quondel-run strsrc", "rg -F an", 2, "strsrc an: twice rg -F (rg on one core)")
    goal("quondel-run strsrc 東京", "rg -F 東京", 2.5, "strsrc 東京: 2.5 times rg -F")
    goal("quondel-run chrsep", "cut -d/ -f2", 4, "chrsep: 4 times cut")
    goal("quondel-run strsrc 東京 (CP932)", "rg -F 東京 (data.csv)", 1.5, "strsrc 東京 on the CP932 copy: 1.5 times rg -F on the UTF-8 one")
    goal("quondel-run mrgdat (two lines, CP932)", "quondel-run mrgdat (two lines, UTF-8)", 0.67, "a two-line CP932 file: 0.67 of a two-line UTF-8 file")
    goal("quondel-run linsrc", "LC_ALL=C grep -F an (CSV)", 1, "linsrc an: at least equal to grep -F")
    goal("quondel-run linsrc", "rg -F an (CSV)", 1, "linsrc an: at least equal to rg -F")
    goal("quondel-run lincng", "LC_ALL=C sed s/an/on/g (CSV)", 2, "lincng: at least twice sed s/an/on/g")
    goal("quondel-run lincpy", "cat (CSV)", 0.5, "lincpy: at least half the throughput of cat")
    goal("quondel-run linwid ascii kana (CP932)", "nkf -s -S -m0 -Z0 -X", 10, "linwid ascii kana on the CP932 copy: 10 times nkf -s -S -m0 -Z0 -X")
    goal("quondel-run linwid ascii kana (CP932)", "quondel-run lincpy (CP932)", 0.7, "linwid ascii kana on the CP932 copy: 0.7 of lincpy on it")
    goal("quondel-run lincpy (CP932 to UTF-8)", "iconv -f CP932 -t UTF-8 (whole file)", 3, "CP932 to UTF-8: 3 times iconv")
    goal("quondel-run lincpy (CP932 to UTF-8)", "uconv -f cp932 -t utf-8", 3, "CP932 to UTF-8: 3 times uconv")
    goal("quondel-run lincpy (UTF-8 to CP932)", "iconv -f UTF-8 -t CP932", 3, "UTF-8 to CP932: 3 times iconv")
    goal("quondel-run lincpy (UTF-16LE to UTF-8)", "iconv -f UTF-16 -t UTF-8", 3, "UTF-16LE to UTF-8: 3 times iconv")
    goal8("quondel-run strsrc an (UTF-16LE)", "quondel-run strsrc an (UTF-8)", 0.8, "strsrc an UTF-16LE: 0.8 of the same text in UTF-8 (threads each)")
    goal8("quondel-run strsrc 東京 (UTF-16LE)", "quondel-run strsrc 東京 (UTF-8)", 0.8, "strsrc 東京 UTF-16LE: 0.8 of the same text in UTF-8 (threads each)")
    goal8("quondel-run lincpy (CP932 to UTF-8)", "iconv -f CP932 -t UTF-8 (whole file)", 8, "CP932 to UTF-8: 8 times iconv (threads)")
    goal8("quondel-run lincpy (UTF-8 to CP932)", "iconv -f UTF-8 -t CP932", 8, "UTF-8 to CP932: 8 times iconv (threads)")
    goal8("quondel-run lincpy (UTF-16LE to UTF-8)", "iconv -f UTF-16 -t UTF-8", 8, "UTF-16LE to UTF-8: 8 times iconv (threads)")
    goal8("quondel-run strsrc 東京 (CP932 to UTF-8)", "quondel-run strsrc 東京 (CP932)", 0.7, "strsrc 東京 on CP932 with otcode utf-8: 0.7 of the same pass without otcode (threads each)")
    goal8("quondel-run --verbose strsrc an (UTF-8)", "quondel-run strsrc an (UTF-8)", 0.87, "strsrc an with --verbose: 0.87 of the same pass without it (threads each)")
    memory_goals()
    budget_goals()
}
