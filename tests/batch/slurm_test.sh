#!/bin/bash
# slurm_test.sh FOURPEEL - a one-node Slurm cluster on this machine, made
# here in a scratch folder (munged, slurmctld and slurmd on 127.0.0.1, with
# their own ports, key, state and logs), runs a 20-job manifest as a job
# array of 4, each task `fourpeel batch --shard`, exactly as docs/batch.md
# shows; then every output and every result is checked.
#
# Exits 77 (ctest's skip) with one line saying why when the cluster cannot
# run here: not root (slurmd starts each job as its user), Slurm or munge
# not installed, or the node not coming up (the log's last line is shown).
set -u
fourpeel=$(readlink -f "$1")
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "a one-node Slurm needs root: slurmd starts each job as its own user"
for p in munged slurmctld slurmd sbatch squeue scontrol; do
    command -v "$p" >/dev/null || skip "$p is not installed (Debian: slurm-wlm, munge)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fourpeel-slurm-XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# Two free ports on the loopback, asked of the kernel.
ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
read -r ctld_port slurmd_port <<<"$ports"

mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/log" "$work/jobs"
chmod 711 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged -F --force --key-file="$work/munge/munge.key" --socket="$socket" --pid-file="$work/munge/munged.pid" \
    --log-file="$work/log/munged.log" --seed-file="$work/munge/munged.seed" >"$work/log/munged.out" 2>&1 &
pids+=($!)

cpus=$(nproc)
cat >"$work/slurm.conf" <<CONF
ClusterName=fourpeel-test
# The daemons listen on the address of their host name (127.0.0.1), not on
# every interface.
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
SlurmdTimeout=300
NodeName=fourpeel-node NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=fourpeel Nodes=fourpeel-node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf

# munged first: its socket must be there before the others start.
for _ in $(seq 600); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || skip "munged did not start: $(tail -n 1 "$work/log/munged.log" 2>/dev/null)"
slurmctld -D -i -f "$SLURM_CONF" >"$work/log/slurmctld.out" 2>&1 &
ctld=$!
pids+=($ctld)
slurmd -D -N fourpeel-node -f "$SLURM_CONF" >"$work/log/slurmd.out" 2>&1 &
slurmd=$!
pids+=($slurmd)

# The node is up once slurmctld says it is idle.
up=
for _ in $(seq 1200); do
    state=$(sinfo -h -n fourpeel-node -o %T 2>/dev/null)
    case $state in idle*|mixed*|allocated*) up=1; break;; esac
    kill -0 "$ctld" 2>/dev/null && kill -0 "$slurmd" 2>/dev/null || break
    sleep 0.1
done
[ -n "$up" ] || skip "the Slurm node did not come up: $(tail -n 1 "$work/log/slurmd.log" "$work/log/slurmctld.log" 2>/dev/null | grep -v '^==' | grep . | tail -n 1)"

# Twenty small jobs: frames and renders of two pictures.
cd "$work/jobs"
ffmpeg -v error -f lavfi -i color=red:size=48x32 -frames:v 1 red.png || fail "ffmpeg cannot make a picture"
ffmpeg -v error -f lavfi -i color=blue:size=48x32 -frames:v 1 blue.png || fail "ffmpeg cannot make a picture"
: >jobs.txt
for i in $(seq 0 19); do
    if [ $((i % 2)) = 0 ]; then
        echo "frame red.png blue.png -p 0.$i -o 'out/frame $i.png'" >>jobs.txt
    else
        echo "{\"args\": [\"render\", \"red.png\", \"blue.png\", \"--frames\", \"3\", \"-o\", \"out/render-$i.mp4\"]}" >>jobs.txt
    fi
done
mkdir out

# The array exactly as docs/batch.md has it (the single quotes keep the
# variables for the task's own shell); --wait returns when all 4 have ended.
sbatch --wait --array=0-3 --output="$work/log/task-%a.out" --chdir="$work/jobs" \
    --wrap "$fourpeel"' batch jobs.txt --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT --results results-$SLURM_ARRAY_TASK_ID.jsonl' \
    >"$work/log/sbatch.out" 2>&1
status=$?
[ $status = 0 ] || { cat "$work/log/sbatch.out" "$work/log"/task-*.out; fail "the job array ended with status $status"; }

# Every output, and one result a job, each from the task its number says.
python3 - "$work/jobs" <<'PY' || fail "the outputs or results are wrong"
import json, os, sys
os.chdir(sys.argv[1])
seen = {}
for task in range(4):
    for line in open(f"results-{task}.jsonl"):
        r = json.loads(line)
        assert r["status"] == "done", r
        assert r["job"] % 4 == task, (task, r["job"])
        assert os.path.exists(r["output"]), r["output"]
        seen[r["job"]] = r["output"]
assert sorted(seen) == list(range(20)), sorted(seen)
outputs = sorted(os.listdir("out"))
assert len(outputs) == 20 and not any(n.startswith(".") for n in outputs), outputs
print("slurm: 20 jobs in an array of 4 tasks, 20 outputs, 20 results")
PY
