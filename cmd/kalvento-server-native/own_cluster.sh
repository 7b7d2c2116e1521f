# Sourced by the tests that run the server program on a database cluster of
# their own (the shared test cluster is left alone). Needs `server`,
# `prepare` and `repo`; gives `tmp`, `pg`, `fail`, `own_cluster_stop` and
# `serve`, and exports the settings every server of the test shares.
#
#   own_cluster NAME DATABASE [SETTING=VALUE...]

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

own_cluster() {
  local name=$1 db=$2
  shift 2
  # The cluster's folder must be reachable for the postgres system user.
  tmp=$(mktemp -d "/tmp/kv-$name-XXXXXX")
  chmod 755 "$tmp"
  pg_env=(KALVENTO_PG_DIR="$tmp/pg" KALVENTO_PG_FIRST_PORT=$((27000 + $$ % 2000)))
  pg start >/dev/null
  pg database "$db"
  "$prepare" "$(pg url appowner "$db")" kalvento_appruntime >/dev/null
  local dsn
  dsn=$(pg url appruntime "$db")
  od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$tmp/master.key"
  chmod 600 "$tmp/master.key"
  while read -r var; do unset "$var"; done < <(compgen -e | grep -E '^(KALVENTO_|PG)' || true)
  export KALVENTO_ENV=development KALVENTO_MASTER_KEY_FILE=$tmp/master.key KALVENTO_DB_DSN=$dsn
  (($# == 0)) || export "$@"
}

pg() { env "${pg_env[@]}" bash "$repo/scripts/postgres" "$@"; }

own_cluster_stop() {
  [[ -n ${tmp:-} ]] || return 0
  pg stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts a server with data and logs of its own under $tmp/NAME on a free
# port; sets pid and port. With `piped`, its console is a pipe that a reader
# of the test's own (pid in `reader`) copies to the same out.txt, so that
# the test can stop reading it.
pid=""
port=""
reader=""
launch() {
  local name=$1 piped=${2:-} console
  port=$(free_port)
  mkdir -p "$tmp/$name"
  console=$tmp/$name/out.txt
  if [[ -n $piped ]]; then
    console=$tmp/$name/console
    rm -f "$console"
    mkfifo "$console"
    cat "$console" >"$tmp/$name/out.txt" &
    reader=$!
  fi
  KALVENTO_DATA_DIR=$tmp/$name/data KALVENTO_LOG_DIR=$tmp/$name/log \
    KALVENTO_CONFIG_DIR=$tmp/$name/config KALVENTO_LISTEN_ADDRESS=127.0.0.1:$port \
    KALVENTO_PUBLIC_ORIGIN=https://127.0.0.1:$port "$server" >"$console" 2>&1 &
  pid=$!
}
ready() {
  local name=$1 pid=$2 port=$3
  for ((i = 0; i < 150; i++)); do
    curl -fsS --cacert "$tmp/$name/data/tls/ca.pem" "https://127.0.0.1:$port/api/v1/info" \
      -o /dev/null 2>/dev/null && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      # A free port can be taken by another process before the server binds it:
      # the caller tries another.
      grep -q "address already in use" "$tmp/$name/out.txt" && return 2
      fail "$name ended: $(cat "$tmp/$name/out.txt")"
    fi
    sleep 0.1
  done
  fail "$name did not answer: $(cat "$tmp/$name/out.txt")"
}
# Launches NAME (as launch does, `piped` too) and waits until it answers, on
# another free port while the one chosen was taken meanwhile; sets pid and
# port.
serve() {
  local name=$1 piped=${2:-} rc
  for ((try = 0; try < 5; try++)); do
    launch "$name" "$piped"
    rc=0
    ready "$name" "$pid" "$port" || rc=$?
    [[ $rc == 0 ]] && return 0
    wait "$pid" || true
    [[ -n $reader ]] && { wait "$reader" || true; }
  done
  fail "$name found no free port: $(cat "$tmp/$name/out.txt")"
}
