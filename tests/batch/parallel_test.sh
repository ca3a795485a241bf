#!/bin/bash
# parallel_test.sh FOURPEEL - the GNU parallel recipe of docs/batch.md, run
# on this machine: shards of one manifest spread over "machines" by
# parallel. First every shard on the local machine (--sshlogin :), then,
# where root can start one, through a real ssh server listening on
# 127.0.0.1 alone (its own host key, user key and port), so that the very
# command line the recipe gives reaches fourpeel through ssh and the
# remote shell. Every output and result is checked after each run.
set -u
fourpeel=$(readlink -f "$1")
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }
command -v parallel >/dev/null || skip "GNU parallel is not installed (Debian: parallel)"

work=$(mktemp -d "${TMPDIR:-/tmp}/fourpeel-parallel-XXXXXX")
chmod 755 "$work"
sshd_pid=
cleanup() {
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
ffmpeg -v error -f lavfi -i color=red:size=48x32 -frames:v 1 red.png || fail "ffmpeg cannot make a picture"
ffmpeg -v error -f lavfi -i color=blue:size=48x32 -frames:v 1 blue.png || fail "ffmpeg cannot make a picture"
for i in $(seq 0 11); do echo "frame red.png blue.png -p 0.$i -o 'out/f $i.png'"; done >jobs.txt

check() { # what: 12 outputs, one result a job, each in its shard's file
    python3 - "$1" <<'PY' || fail "$1: the outputs or results are wrong"
import json, os, sys
seen = set()
for shard in range(4):
    for line in open(f"results-{shard}.jsonl"):
        r = json.loads(line)
        assert r["status"] == "done" and r["job"] % 4 == shard, r
        seen.add(r["job"])
assert seen == set(range(12)), seen
assert len(os.listdir("out")) == 12, os.listdir("out")
print(f"parallel ({sys.argv[1]}): 12 jobs in 4 shards, 12 outputs, 12 results")
PY
    rm -rf out results-*.jsonl
}

# The recipe with the local machine as its only "machine".
mkdir out
parallel --will-cite --sshlogin 2/: --workdir "$work" \
    "$fourpeel" batch jobs.txt --shard {}/4 --results results-{}.jsonl -q ::: 0 1 2 3 ||
    fail "parallel on the local machine ended with status $?"
check local

# The same through ssh to 127.0.0.1, when an sshd can be started here.
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "the ssh run needs openssh-server (sshd); the local run passed"
[ "$(id -u)" = 0 ] || skip "the ssh run needs root to start sshd; the local run passed"
mkdir -p /run/sshd # sshd's privilege separation folder, made by its service where one runs
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" || fail "ssh-keygen"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key" || fail "ssh-keygen"
cp "$work/user_key.pub" "$work/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
CONF
"$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
ssh="ssh -p $port -i $work/user_key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
ok=
for _ in $(seq 600); do
    $ssh 127.0.0.1 true 2>/dev/null && { ok=1; break; }
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$ok" ] || skip "sshd did not take the test's key: $(tail -n 1 "$work/sshd.log"); the local run passed"
mkdir out
parallel --will-cite --ssh "$ssh" --sshlogin 2/127.0.0.1 --workdir "$work" \
    "$fourpeel" batch jobs.txt --shard {}/4 --results results-{}.jsonl -q ::: 0 1 2 3 ||
    fail "parallel over ssh ended with status $?"
check ssh
