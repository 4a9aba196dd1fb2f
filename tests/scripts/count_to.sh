#!/bin/sh
# The numbers 1 to $1, one a line, on stdout; with $2 set, on stderr too.
seq 1 "$1"
if [ -n "$2" ]; then seq 1 "$1" >&2; fi
