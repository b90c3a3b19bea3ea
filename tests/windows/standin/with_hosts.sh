#!/bin/sh
# Runs a command in a mount namespace of its own whose hosts file sends HOST
# to 127.0.0.9, where nothing listens: the program's own requests to the
# service are refused at once and never leave the machine.
#
# usage: with_hosts.sh HOST COMMAND [ARGS...]
set -eu
host=$1
shift
hosts=$(mktemp)
trap 'rm -f "$hosts"' EXIT
{ cat /etc/hosts; printf '127.0.0.9 %s\n' "$host"; } >"$hosts"
if [ "$(id -u)" -eq 0 ]; then ns=-m; else ns=-Urm; fi
unshare $ns sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
