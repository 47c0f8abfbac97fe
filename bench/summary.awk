# Turns the timings of bench/run.sh into its Markdown table and its goals.
#
#   awk -F'|' -v runs=N -v size=MB -v when=DATE -v machine=TEXT -f summary.awk CMDS RESULTS SMALL
#
# CMDS:    one line per command: index|group|name|input bytes
# RESULTS: one line per timed run: index seconds peak-RSS-KiB
# SMALL:   the same for the 50 MB memory check (may be empty)
# A command whose name starts with "quondel-run" is ours; every other command
# is a peer, compared with our commands of the same group.

FILENAME == ARGV[1] { group[$1] = $2; name[$1] = $3; bytes[$1] = $4; n++; next }
FILENAME == ARGV[2] { record_run($0, seconds, runs_of, peak); next }
{ split($0, f, " "); small_peak[f[1]] = f[3] }

function record_run(line, seconds, runs_of, peak,   f, k) {
    split(line, f, " ")
    k = f[1]
    seconds[k, ++runs_of[k]] = f[2]
    if (f[3] > peak[k]) peak[k] = f[3]
}

function median(k,   i, j, m, a, v) {
    m = runs_of[k]
    for (i = 1; i <= m; i++) a[i] = seconds[k, i]
    for (i = 2; i <= m; i++) {  # insertion sort: a handful of values
        v = a[i]
        for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]
        a[j + 1] = v
    }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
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
    printf "\n%d MB set, median of %d runs, %s, %s. The ratio column is the peer's time over quondel-run's: above 1, quondel-run is faster.\n\n", size, runs, when, machine
}

# One goal: our command `qn` against peer `pn` (or the faster of `pn` and `pn2`).
function goal(qn, pn, factor, text, pn2,   best, r) {
    best = med[index_of[pn]]
    if (pn2 != "" && med[index_of[pn2]] < best) { best = med[index_of[pn2]]; pn = pn2 }
    r = best / med[index_of[qn]]
    printf "- %s: %.2f times %s: %s\n", text, r, pn, (r >= factor ? "holds" : "DOES NOT HOLD")
}

# Peak memory stays under 16 MB and does not grow with the input.
function memory_goals(   k, flat) {
    for (k = 0; k < n; k++) {
        if (!ours[k]) continue
        flat = peak[k] < 16 * 1024 && (!(k in small_peak) || peak[k] - small_peak[k] < 1024)
        printf "- %s peak RSS %.1f MB%s: %s\n", name[k], peak[k] / 1024,
               (k in small_peak) ? sprintf(" (50 MB set %.1f MB)", small_peak[k] / 1024) : "",
               flat ? "holds (under 16 MB, flat)" : "DOES NOT HOLD"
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
    memory_goals()
}
