#!/usr/bin/env bash
# A check cut into shards and run by a real Slurm, as the README's recipe runs it: a cluster of
# one node, this host, from Debian's slurmctld and slurmd with a munge of its own (its own key,
# socket, slurm.conf, ports and folders), started here and stopped at the end. The shards run as a
# job array with the README's job script; a job that depends on the array (afterany: a shard that
# finds damage ends with 1) merges their reports, and ends with the status of the whole check.
#
#   slurm_test.sh PATH_TO_LOMVIK PATH_TO_LOMVIK_CHECK README
#
# Where Slurm or munge is not installed, or the user is not root (slurmd runs each job as its
# user), it is skipped with a line that says why; under CI (CI=true) it must run.
set -u

lomvik=$1
check=$2
readme=$3
case "$lomvik" in /*) ;; *) lomvik=$PWD/$lomvik ;; esac
case "$check" in /*) ;; *) check=$PWD/$check ;; esac
case "$readme" in /*) ;; *) readme=$PWD/$readme ;; esac

cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: slurm: $1 (under CI this test must run)"
    exit 1
  fi
  echo "SKIP: slurm: $1"
  exit 0
}
for tool in slurmctld slurmd sbatch sinfo scancel munged mungekey munge unmunge python3; do
  command -v "$tool" >/dev/null ||
    cannot_run "needs $tool (Debian's slurmctld, slurmd, slurm-client and munge)"
done
[ "$(id -u)" = 0 ] || cannot_run "needs root: slurmd runs each job as its user"

failed=0
bad() {
  echo "FAIL: $*"
  failed=1
}

work=$(mktemp -d /tmp/lomvik-slurm.XXXXXX)
chmod 755 "$work"
daemons=()
jobs_started=()
stop_everything() {
  if [ ${#jobs_started[@]} -gt 0 ]; then scancel "${jobs_started[@]}" 2>/dev/null; fi
  local pid
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap stop_everything EXIT
# Each daemon's log, shown when the test fails.
show_logs() {
  local log
  for log in "$work"/*.log; do
    echo "--- $log"
    tail -n 30 "$log"
  done
}
# waits SECONDS COMMAND...: until the command succeeds, at most that long.
waits() {
  local seconds=$1
  shift
  local tries=$((seconds * 5))
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.2
  done
}

# --- munge: a key and a socket of its own ---------------------------------------------------------
mkdir -m 755 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" || cannot_run "mungekey cannot make a key"
chmod 400 "$work/munge/munge.key"
socket=$work/munge/socket
munged --foreground --socket="$socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" \
  --seed-file="$work/munge/munged.seed" >>"$work/munged.log" 2>&1 &
daemons+=($!)
credential_round_trip() { munge --socket="$socket" -n | unmunge --socket="$socket"; }
if ! waits 20 credential_round_trip; then
  show_logs
  echo "FAIL: slurm: munged did not start"
  exit 1
fi

# --- Slurm: this host as its one node, on ports of its own ------------------------------------------
read -r controller_port node_port < <(python3 -c '
import socket
found = []
for _ in range(2):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    found.append(s)
print(*(s.getsockname()[1] for s in found))')
host=$(hostname -s)
cpus=$(nproc)
mkdir -p "$work/state" "$work/spool" "$work/jobs"
chmod 755 "$work/jobs"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=lomvik
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=lomvik Nodes=$host Default=YES MaxTime=10 State=UP
EOF
slurmctld -D -c >>"$work/slurmctld.log" 2>&1 &
daemons+=($!)
slurmd -D -N "$host" >>"$work/slurmd.log" 2>&1 &
daemons+=($!)
node_idle() { [ "$(sinfo -h -N -o %T 2>/dev/null)" = idle ]; }
if ! waits 60 node_idle; then
  sinfo -N 2>&1
  show_logs
  echo "FAIL: slurm: the node did not come up"
  exit 1
fi

# --- the archive, and the check as one machine runs it ------------------------------------------
cd "$work/jobs" || exit 1
export PATH="$(dirname "$check"):$(dirname "$lomvik"):$PATH"
mkdir -p archive/images archive/docs
for i in $(seq 1 30); do
  printf 'image %s' "$i" >"archive/images/fw$i.bin"
  Lomvik -n "archive/images/fw$i.bin"
done
printf abc >archive/docs/manual.pdf
Lomvik -n archive/docs/manual.pdf
printf abd >archive/docs/manual.pdf
touch -d '2000-01-01' archive/docs/manual.pdf # damaged: changed, its time not moved
Lomvik-check -q archive >/dev/null 2>&1
whole_status=$?
[ "$whole_status" = 1 ] || bad "one machine's check ended with $whole_status, not 1"

# The README's job scripts, as it shows them.
for script in check-shard.sh merge-shards.sh; do
  awk -v mark="<!-- file: $script -->" '
    $0 == mark { wanted = 1; next }
    wanted && /^```/ { if (inside) exit; inside = 1; next }
    wanted && inside { print }' "$readme" >"$script"
  [ -s "$script" ] || bad "the README shows no $script"
done

# --- the shards as a job array, then the merge --------------------------------------------------
shards=4
array=$(sbatch --parsable --array=1-$shards --export=ALL,SHARDS=$shards check-shard.sh archive)
array=${array%%;*}
[ -n "$array" ] || {
  show_logs
  echo "FAIL: slurm: sbatch did not take the array"
  exit 1
}
jobs_started+=("$array")
timeout 300 sbatch --wait --dependency=afterany:"$array" merge-shards.sh "$array" >/dev/null
merged_status=$?
[ "$merged_status" = "$whole_status" ] ||
  bad "the merge job ended with $merged_status, one machine's check with $whole_status"
for i in $(seq 1 $shards); do
  grep -q "\"run_id\":\"$array\",\"shard\":{\"index\":$i,\"count\":$shards}" \
    "shard-$array-$i.json" 2>/dev/null || bad "shard $i's report: $(cat "shard-$array-$i.json")"
done
grep -qx "Lomvik-check: merged $shards of $shards shards: 1 of 31 files failed: 1 damaged" \
  merged-*.txt || bad "the merge said: $(cat merged-*.txt)"

# A shard lost (its task died before its summary): the merge fails, whatever the others found.
head -n -1 "shard-$array-2.json" >cut && mv cut "shard-$array-2.json"
rm merged-*.txt
timeout 300 sbatch --wait merge-shards.sh "$array" >/dev/null
lost_status=$?
[ "$lost_status" = 2 ] || bad "a merge with a shard cut short ended with $lost_status, not 2"
grep -q "cannot merge shard-$array-2.json: it has no summary line" merged-*.txt ||
  bad "a merge with a shard cut short said: $(cat merged-*.txt)"

if [ "$failed" != 0 ]; then
  show_logs
  exit 1
fi
echo "passed: $shards shards on Slurm, merged"
