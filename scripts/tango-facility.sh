#!/usr/bin/env bash
# A private Tango control system on loopback, for tests and for a desk:
# MariaDB (started without systemd), the tango schema, DataBaseds and
# TangoAccessControl, every one of them on a free port of 127.0.0.1 and
# every file under DIR.
#
#   scripts/tango-facility.sh up DIR        bring it up (DIR is created)
#   scripts/tango-facility.sh down DIR      stop it and remove its data
#   scripts/tango-facility.sh stop-database DIR    stop DataBaseds only
#   scripts/tango-facility.sh start-database DIR   start it again (same port)
#
# After `up`, `. DIR/tango.env` sets TANGO_HOST for clients and servers.
# The database account's password is drawn at random for each facility and
# kept in DIR/mysql.env (mode 0600), read by DataBaseds and
# TangoAccessControl only.
#
# Exit status 77: a package it needs is not installed (mariadb-server,
# tango-db, tango-accesscontrol, tango-common: scripts/install-deps.sh).
set -euo pipefail

readonly SCHEMA=/usr/share/dbconfig-common/data/tango-db/install/mysql
readonly DATABASEDS=/usr/lib/tango/DataBaseds
readonly ACCESS_CONTROL=/usr/lib/tango/TangoAccessControl
# How long a service may take to answer (a loaded CI machine is slow).
readonly START_SECONDS=${TANGO_FACILITY_START_SECONDS:-60}

usage() {
  echo "usage: $0 up|down|stop-database|start-database DIR" >&2
  exit 2
}

[ $# -eq 2 ] || usage
command=$1
# MariaDB takes a relative data folder as one under its own base folder
# (/usr): the folder is made absolute here.
dir=$(realpath -m -- "$2")

log() { echo "tango-facility: $*" >&2; }

missing_parts() {
  local missing=()
  for tool in mariadbd mariadb-install-db mariadb tango_admin; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  for file in "$SCHEMA" "$DATABASEDS" "$ACCESS_CONTROL"; do
    [ -e "$file" ] || missing+=("$file")
  done
  echo "${missing[@]:-}"
}

free_port() {
  /usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until "$@" succeeds; fails after START_SECONDS.
wait_until() {
  local what=$1
  shift
  local deadline=$((SECONDS + START_SECONDS))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      log "$what did not answer within ${START_SECONDS} s; its log is in $dir/log"
      return 1
    fi
    sleep 0.2
  done
}

# Starts a program in the background, detached from this shell, its output
# in DIR/log/<name>.log and its process id in DIR/run/<name>.pid. With
# `database` first, the program gets the database account's settings
# (through its environment, never its command line).
start_detached() {
  local name=$1 database=false
  shift
  if [ "$1" = database ]; then
    database=true
    shift
  fi
  (
    if $database; then
      set -a
      # shellcheck disable=SC1091
      . "$dir/mysql.env"
      set +a
    fi
    exec setsid "$@" >>"$dir/log/$name.log" 2>&1 </dev/null
  ) &
  echo $! >"$dir/run/$name.pid"
}

stop_pid_file() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  log "process $pid did not end on SIGTERM; killing it"
  kill -KILL "$pid" 2>/dev/null || true
}

sql() {
  mariadb --no-defaults --socket="$dir/run/mysqld.sock" -u "$admin" "$@"
}

start_database() {
  local port
  port=$(sed -n 's/^DATABASEDS_PORT=//p' "$dir/tango.env")
  start_detached databaseds database "$DATABASEDS" 2 \
    -ORBendPoint "giop:tcp:127.0.0.1:$port"
  wait_until DataBaseds env TANGO_HOST="127.0.0.1:$port" tango_admin --ping-database 1
}

up() {
  local missing
  missing=$(missing_parts)
  if [ -n "$missing" ]; then
    log "not installed: $missing (scripts/install-deps.sh installs them)"
    exit 77
  fi
  if [ -e "$dir/run/mysqld.pid" ]; then
    log "$dir holds a running facility: run '$0 down $dir' first"
    exit 1
  fi
  rm -rf "$dir/mysql" "$dir/run"
  mkdir -p "$dir/mysql" "$dir/run" "$dir/log"
  : >"$dir/log/mariadb.log"
  # As root, MariaDB runs as mysql and its folders must belong to it; any
  # other account runs it as itself.
  local user
  user=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    user=mysql
    chown mysql:mysql "$dir/mysql" "$dir/run" "$dir/log/mariadb.log"
  fi
  mariadb-install-db --no-defaults --user="$user" --datadir="$dir/mysql" \
    --auth-root-authentication-method=socket --skip-test-db \
    >"$dir/log/mariadb-install.log" 2>&1 ||
    { log "mariadb-install-db failed: see $dir/log/mariadb-install.log"; exit 1; }

  local mysql_port database_port
  mysql_port=$(free_port)
  database_port=$(free_port)
  # Strict mode breaks the schema's stored procedures (a column without a
  # default), so the mode is that of the schema's own time.
  start_detached mariadbd mariadbd --no-defaults --user="$user" --datadir="$dir/mysql" \
    --socket="$dir/run/mysqld.sock" --pid-file="$dir/run/mysqld.pid" \
    --bind-address=127.0.0.1 --port="$mysql_port" --skip-name-resolve \
    --sql-mode=NO_ENGINE_SUBSTITUTION --log-error="$dir/log/mariadb.log"
  wait_until MariaDB sql -e 'SELECT 1'

  # The stored procedures name the database `tango`.
  local password
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  sql <<EOF
CREATE DATABASE tango;
CREATE USER 'tango'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON tango.* TO 'tango'@'127.0.0.1';
EOF
  sql tango <"$SCHEMA" >"$dir/log/schema.log" 2>&1 ||
    { log "the tango schema did not load: see $dir/log/schema.log"; exit 1; }

  (umask 077 && cat >"$dir/mysql.env" <<EOF
MYSQL_HOST=127.0.0.1:$mysql_port
MYSQL_USER=tango
MYSQL_PASSWORD=$password
MYSQL_DATABASE=tango
EOF
  )
  cat >"$dir/tango.env" <<EOF
TANGO_HOST=127.0.0.1:$database_port
DATABASEDS_PORT=$database_port
MARIADB_PORT=$mysql_port
EOF
  export TANGO_HOST=127.0.0.1:$database_port
  start_database
  # The access control service's own server may always write (it answers
  # every client's question who may).
  start_detached accesscontrol database env SUPER_TANGO=true "$ACCESS_CONTROL" 1
  wait_until TangoAccessControl tango_admin --ping-device sys/access_control/1 1
  log "up: TANGO_HOST=$TANGO_HOST (. $dir/tango.env)"
}

down() {
  [ -d "$dir/run" ] || return 0
  stop_pid_file "$dir/run/accesscontrol.pid"
  stop_pid_file "$dir/run/databaseds.pid"
  # mariadbd writes its own pid file; the detached launcher's is the same process.
  stop_pid_file "$dir/run/mariadbd.pid"
  rm -f "$dir/run/mysqld.pid"
  rm -rf "$dir/mysql" "$dir/run" "$dir/mysql.env"
  log "down"
}

admin=root
[ "$(id -u)" -eq 0 ] || admin=$(id -un)

case $command in
  up) up ;;
  down) down ;;
  stop-database) stop_pid_file "$dir/run/databaseds.pid" ;;
  start-database)
    export TANGO_HOST
    TANGO_HOST=$(sed -n 's/^TANGO_HOST=//p' "$dir/tango.env")
    start_database
    ;;
  *) usage ;;
esac
