#!/bin/sh
# Writes $1 to stdout and $2 to stderr, then exits with $3.
printf '%s' "$1"
printf '%s' "$2" >&2
exit "$3"
