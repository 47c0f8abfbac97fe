#!/usr/bin/env bash
# A filter script (infile -, otfile -) run by GNU parallel over the parts of a
# large CP932 file, on this machine and over ssh to it as on several machines,
# writes byte for byte what one run over the whole file writes.
#   parallel_filter.sh QUONDEL-RUN
# Exits 77 (skipped) only when GNU parallel, rsync or sshd is not installed.
set -euo pipefail
run=$(realpath "$1")
sshd=$(command -v sshd || echo /usr/sbin/sshd)
for tool in parallel rsync ssh ssh-keygen iconv; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ -x "$sshd" ] || { echo "skipped: sshd is not installed"; exit 77; }

tmp=$(mktemp -d)
sshd_pid=
drain_pid=
cleanup() {
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
    [ -n "$drain_pid" ] && wait "$drain_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"

# About 6 MB of CP932 lines with CR LF: cut into six parts by --block 1M.
awk 'BEGIN { for (i = 0; i < 120000; i++)
    printf "%d,東京都ﾃｽﾄ,\"大阪 %d\",名古屋①\r\n", i, i % 97 }' | iconv -f UTF-8 -t CP932 >big.csv

# A line keyword that writes a text of the script's, a line search, and a
# record keyword (no record holds a line end between quotes).
printf 'incode cp932\ninfile -\notfile -\nvaluea 東京\nvalueb 京都\nlincng\n' >lincng.txt
printf 'incode cp932\ninfile -\notfile -\nvaluea "大阪 4\nlinsrc\n' >linsrc.txt
printf 'incode cp932\ninfile -\notfile -\nvaluea ★\nvalueb F\nstrpls\n' >strpls.txt

fail=0
compare() {  # NAME WHOLE PARTS
    if cmp -s "$2" "$3"; then
        echo "same: $1 ($(wc -c <"$2") bytes)"
    else
        echo "DIFFERENT: $1"
        cmp "$2" "$3" || true
        fail=1
    fi
}

for filter in lincng linsrc strpls; do
    "$run" "$filter.txt" <big.csv >"one-$filter.out"
    [ -s "one-$filter.out" ] || { echo "empty output of $filter"; exit 1; }
    parallel --pipepart -a big.csv --block 1M -k "$run" "$filter.txt" >"local-$filter.out"
    compare "$filter, parallel on this machine" "one-$filter.out" "local-$filter.out"
done

# An sshd of the test's own on a loopback port, with keys made here.
[ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f host_key
ssh-keygen -q -t ed25519 -N '' -f client_key
cp client_key.pub authorized_keys
chmod 600 authorized_keys
cat >sshd_config <<EOF
ListenAddress 127.0.0.1
HostKey $tmp/host_key
AuthorizedKeysFile $tmp/authorized_keys
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
LogLevel INFO
EOF
mkfifo sshd.log
port=
for attempt in $(seq 1 20); do
    try=$((20000 + RANDOM % 40000))
    "$sshd" -D -e -f "$tmp/sshd_config" -p "$try" 2>sshd.log &
    sshd_pid=$!
    # sshd says when it listens; a port in use ends it, and its log.
    exec 3<sshd.log
    listening=
    while IFS= read -r line <&3; do
        case $line in
        *"Server listening on 127.0.0.1 port $try"*) listening=1; break ;;
        esac
        echo "sshd: $line"
    done
    if [ -n "$listening" ]; then
        port=$try
        cat <&3 >sshd-rest.log &
        drain_pid=$!
        exec 3<&-
        break
    fi
    exec 3<&-
    wait "$sshd_pid" || true
    sshd_pid=
done
[ -n "$port" ] || { echo "sshd did not start"; exit 1; }

ssh_cmd="ssh -p $port -i $tmp/client_key -o IdentitiesOnly=yes -o BatchMode=yes \
-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
$ssh_cmd 127.0.0.1 true || { echo "ssh to 127.0.0.1:$port failed"; exit 1; }

# Two logins to the one machine, as two machines: the filter script sent
# over as a base file into a folder of the test's.
for filter in lincng linsrc strpls; do
    parallel --ssh "$ssh_cmd" -S 1/127.0.0.1,2/127.0.0.1 --wd "$tmp/remote" \
        --basefile "$filter.txt" --pipepart -a big.csv --block 1M -k \
        "$run" "$filter.txt" >"ssh-$filter.out"
    compare "$filter, parallel over ssh" "one-$filter.out" "ssh-$filter.out"
done
# The base files went over ssh into the folder the jobs ran in.
[ -f remote/lincng.txt ] || { echo "the filter script was not sent over ssh"; fail=1; }
exit "$fail"
