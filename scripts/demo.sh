#!/usr/bin/env bash
# Shows Tessaly at work on this machine: installs what is missing (Debian 12), builds the
# server, the component and the command-line client, creates a small SQLite database,
# registers server and component in a registry file of the demo's own, starts tessaly on a
# free local port, runs a few queries through rowlink and stops the server again.
#
# Everything the demo writes stays in build/demo/ (registry file, event log, lock, database);
# nothing is left running, and it can be run again. TESSALY_DEMO_PORT chooses the first port
# tried (default 9628); TESSALY_DEMO_BUILD_DIR builds elsewhere than the release preset's
# build/ (same build type).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages

build=$(realpath -m "${TESSALY_DEMO_BUILD_DIR:-build}")
targets=(tessaly rowlink rowlink_cli regsvr)
echo "== Building tessaly, librowlink.so, rowlink and regsvr in $build"
if [ "$build" = "$root/build" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --parallel "$(nproc)" --target "${targets[@]}"
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
fi

bin=$build/bin
demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo/units"
# The demo's own registry, event log, lock folder and unit folder: the machine's stay untouched.
export TESSALY_REGISTRY=$demo/registry.reg
export TESSALY_EVENTLOG=$demo/events.jsonl
export TESSALY_LOCK_DIR=$demo
export TESSALY_UNIT_DIR=$demo/units

echo "== Creating the demo database $demo/demo.db"
sqlite3 -bail "$demo/demo.db" <demo/demo.sql
connection="DRIVER={SQLite3};Database=$demo/demo.db"

port_in_use() { [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]; }
port=${TESSALY_DEMO_PORT:-9628}
for _ in $(seq 1 50); do
  port_in_use "$port" || break
  port=$((port + 1))
done
if port_in_use "$port"; then
  echo "demo: no free port from ${TESSALY_DEMO_PORT:-9628} on" >&2
  exit 1
fi

# The server's settings: only local clients, and the server's own writer to begin with.
cat >"$TESSALY_REGISTRY" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]
"ListenerPort"="$port"
"IP.Allow"="127.0.0.1"
"UseMSDTD"="0"
"DebugLevel"="1"
REG

echo "== Registering the server and the component in $TESSALY_REGISTRY"
"$bin/tessaly" -RegServer
"$bin/regsvr" "$build/lib/librowlink.so"

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
trap stop_server EXIT INT TERM

echo "== Starting tessaly on 127.0.0.1:$port"
"$bin/tessaly" 2>"$demo/tessaly.stderr" &
server_pid=$!
for _ in $(seq 1 100); do
  port_in_use "$port" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "demo: tessaly ended at start:" >&2
    cat "$demo/tessaly.stderr" >&2
    exit 1
  fi
  sleep 0.1
done
port_in_use "$port" || { echo "demo: tessaly does not listen on $port" >&2; exit 1; }

# The server reloads its settings for every connection, so a changed value applies to the
# next query.
use_form() {
  sed -i "s/^\"UseMSDTD\"=.*/\"UseMSDTD\"=\"$1\"/" "$TESSALY_REGISTRY"
}

# query SQL [OPTION...]: runs SQL through rowlink with the options before it.
query() {
  local sql=$1
  shift
  echo
  echo "\$ rowlink -p $port -c '$connection'${*:+ $*} \"$sql\""
  # Event reports of the component go to the demo's event log, not to the screen.
  "$bin/rowlink" -p "$port" -c "$connection" "$@" "$sql" || echo "(rowlink exit status $?)"
}

echo
echo "== 1. The server's own result format (UseMSDTD 0): text, numbers, a date, a null"
query "SELECT id, name, city, joined, credit_limit FROM customers ORDER BY id"

echo
echo "== 2. The same form for a join, with times and computed decimals"
query "SELECT o.id, c.name, o.item, o.quantity, o.unit_price, o.quantity * o.unit_price AS total, o.ordered_at FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.quantity > 1 ORDER BY o.id"

echo
echo "== 3. The database's persisted XML converted to the server's format (UseMSDTD 2)"
use_form 2
query "SELECT name, city FROM customers WHERE city IS NOT NULL ORDER BY name"

echo
echo "== 4. The same rows for people and scripts: a table and CSV"
use_form 0
query "SELECT id, name, city, credit_limit FROM customers ORDER BY id" -f table
query "SELECT id, name, city FROM customers ORDER BY id" -f csv

echo
echo "== 5. A failing query: the failure document, rowlink's reason and its exit status 1"
use_form 0
query "SELECT * FROM no_such_table"

echo
echo "== Stopping tessaly"
stop_server
echo "Done. The server's and the component's reports are in $TESSALY_EVENTLOG."
