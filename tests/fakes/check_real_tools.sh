#!/bin/sh
# Opt-in, never run by CI: installs the real Claude Code and Codex programs from npm into a
# temporary prefix and runs the readers and the wake runs against them, signed out, in a
# temporary home, so that the fakes beside this script can be checked against what the programs
# really say.
#   tests/fakes/check_real_tools.sh <build dir>
set -eu
build=${1:?usage: check_real_tools.sh <build dir>}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/aviary-real-tools.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
npm install --global --prefix "$prefix" @anthropic-ai/claude-code @openai/codex >/dev/null
"$prefix/bin/claude" --version
AVIARY_REAL_TOOLS_PREFIX=$prefix "$build/tests/providers/cli_reader_tests" --gtest_filter='RealTools.*'
AVIARY_REAL_TOOLS_PREFIX=$prefix "$build/tests/wake/wake_tests" --gtest_filter='RealWake.*'
