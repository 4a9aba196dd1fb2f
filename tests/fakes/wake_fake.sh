# Sourced by the fake claude, codex and agy for their wake runs and model listings. Each run
# leaves its argv (one per line, an empty argument as an empty line), environment and working
# folder in $HOME/wake-runs/<tool>.<pid>/, and behaves as the mode file in its state folder says:
# the extra account's folder (CODEX_HOME or CLAUDE_CONFIG_DIR) when it is one, else $HOME.
wake_record() {
  tool=$1
  shift
  runs="$HOME/wake-runs"
  mkdir -p "$runs"
  rec="$runs/$tool.$$"
  # Written aside and renamed into place, so that a test listing the runs meanwhile never sees
  # a record without its files.
  part="$runs/.$tool.$$"
  mkdir -p "$part"
  printf '%s\n' "$@" > "$part/args"
  env > "$part/env"
  pwd -P > "$part/cwd"
  mv "$part" "$rec"
  state="$HOME"
  for dir in "$CODEX_HOME" "$CLAUDE_CONFIG_DIR"; do
    if [ -n "$dir" ] && [ -d "$dir" ]; then state="$dir"; fi
  done
}

# The mode in $state/<file>, else the default.
wake_mode() {
  cat "$state/$1" 2>/dev/null || echo "$2"
}

# The behaviours every tool shares; $2 is what the tool says when it is signed out, $3 on which
# stream it says it.
wake_behave() {
  mode=$1
  case "$mode" in
    ok)
      echo OK
      exit 0
      ;;
    signed-out)
      if [ "$3" = stdout ]; then printf '%s\n' "$2"; else printf '%s\n' "$2" >&2; fi
      exit 1
      ;;
    limit)
      echo "ERROR: You've hit your usage limit. Try again in 3 hours." >&2
      exit 1
      ;;
    stderr-only)
      echo "only a note on standard error" >&2
      exit 0
      ;;
    blank-stderr)
      printf '  \n\t\n' >&2
      echo "what went wrong, on standard output"
      exit 4
      ;;
    high-code)
      echo "crashed" >&2
      exit 255
      ;;
    signal)
      kill -TERM $$
      ;;
    hang)
      echo "$$" > "$rec/pid"
      sleep 300
      ;;
    grandchild-hang)
      # Starts a descendant, which stays in the fake's process group, and hangs beside it.
      sleep 300 &
      echo "$!" > "$rec/grandchild"
      echo "$$" > "$rec/pid"
      wait
      ;;
    grandchild)
      # Exits at once, leaving a descendant that holds both output streams.
      sleep 300 &
      echo "$!" > "$rec/grandchild"
      exit 0
      ;;
    big)
      # Over 4 MiB on standard output, marked at both ends, then a failure.
      printf 'HEAD-MARK\n'
      head -c 5242880 /dev/zero | tr '\0' 'x'
      printf '\nTAIL-MARK\n'
      exit 3
      ;;
    together)
      # Succeeds only when the number of runs in $HOME/fake-wake-together are all running at once.
      : > "$runs/started.$$"
      want=$(cat "$HOME/fake-wake-together")
      i=0
      while [ "$(ls "$runs" | grep -c '^started\.')" -lt "$want" ]; do
        i=$((i + 1))
        if [ "$i" -gt 400 ]; then echo "ran alone" >&2; exit 9; fi
        sleep 0.05
      done
      # Stay until every other run has seen the count too.
      sleep 0.5
      echo OK
      exit 0
      ;;
    *)
      echo "fake: unknown mode $mode" >&2
      exit 2
      ;;
  esac
}
