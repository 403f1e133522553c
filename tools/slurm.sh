#!/usr/bin/env bash
# A one-node Slurm cluster on localhost for the tests of the tile engine:
#   bash tools/slurm.sh start   # prints the lines to export for the clients
#   bash tools/slurm.sh stop
# Everything (configuration, state, spool, pid and log files) lives in
# $QUORVALE_SLURM_DIR (default /tmp/quorvale-slurm); the clients (sbatch,
# squeue, batchtools) find the cluster through SLURM_CONF. Made for machines
# without systemd, run as root.
set -euo pipefail

dir=${QUORVALE_SLURM_DIR:-/tmp/quorvale-slurm}
node=$(hostname -s)

stop_pid_file() {
  local file=$1
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$file"
}

start_munge() {
  # munge's run folder is made by its systemd unit, absent here
  mkdir -p /run/munge /var/log/munge /var/lib/munge
  chown munge:munge /run/munge /var/log/munge /var/lib/munge
  chmod 0755 /run/munge
  if [ ! -s /etc/munge/munge.key ]; then
    echo "slurm.sh: /etc/munge/munge.key is missing (the munge package creates it)" >&2
    exit 1
  fi
  if ! munge -n 2>/dev/null | unmunge >/dev/null 2>&1; then
    runuser -u munge -- munged
    # stopped by `stop` only if started here
    cp /run/munge/munged.pid "$dir/munged.pid"
    for _ in $(seq 50); do
      munge -n 2>/dev/null | unmunge >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    echo "slurm.sh: munged does not answer" >&2
    exit 1
  fi
}

write_conf() {
  # CPUs and memory as slurmd sees them; without RealMemory a job that asks
  # for memory is refused
  local hw cpus memory
  hw=$(slurmd -C | head -n 1)
  cpus=$(sed -n 's/.*CPUs=\([0-9]*\).*/\1/p' <<<"$hw")
  memory=$(sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' <<<"$hw")
  mkdir -p "$dir/state" "$dir/spool" "$dir/log"
  cat >"$dir/slurm.conf" <<EOF
ClusterName=quorvale
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldPort=6817
SlurmdPort=6818
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
# a job that does not ask for memory gets its cores' share, not the whole
# node (which would run the jobs one after the other)
DefMemPerCPU=$((memory / cpus))
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
MpiDefault=none
ReturnToService=2
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=300
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

case "${1:-}" in
  start)
    mkdir -p "$dir"
    start_munge
    write_conf
    export SLURM_CONF="$dir/slurm.conf"
    if ! { [ -f "$dir/slurmctld.pid" ] && kill -0 "$(cat "$dir/slurmctld.pid")" 2>/dev/null; }; then
      slurmctld -f "$SLURM_CONF"
    fi
    if ! { [ -f "$dir/slurmd.pid" ] && kill -0 "$(cat "$dir/slurmd.pid")" 2>/dev/null; }; then
      slurmd -f "$SLURM_CONF" -N "$node"
    fi
    state=""
    for _ in $(seq 100); do
      state=$(sinfo -h -o %T 2>/dev/null | head -n 1 || true)
      [ "$state" = "idle" ] && break
      sleep 0.2
    done
    if [ "$state" != "idle" ]; then
      echo "slurm.sh: the node is '$state', not idle; see $dir/log" >&2
      exit 1
    fi
    # srun can exit 0 while its task failed to start: check what it printed
    out=$(srun -N1 -n1 echo quorvale-slurm-ok 2>&1 || true)
    if [ "$out" != "quorvale-slurm-ok" ]; then
      echo "slurm.sh: a test job failed: $out" >&2
      exit 1
    fi
    echo "export SLURM_CONF=$SLURM_CONF"
    ;;
  stop)
    stop_pid_file "$dir/slurmd.pid"
    stop_pid_file "$dir/slurmctld.pid"
    stop_pid_file "$dir/munged.pid"
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
