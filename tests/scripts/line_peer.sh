#!/bin/sh
# Answers each line on stdin; a few words ask for special replies.
while IFS= read -r line; do
  case "$line" in
    crlf) printf 'windows\r\n' ;;
    long) head -c 5000 /dev/zero | tr '\0' 'y'; printf '\nafter long\n' ;;
    err) printf 'to stderr\n' >&2 ;;
    partial) printf 'no newline'; exit 0 ;;
    "exit "*) exit "${line#exit }" ;;
    *) printf '%s\n' "$line" ;;
  esac
done
