#!/bin/sh
# Ends by a signal instead of an exit.
kill -TERM $$
sleep 5
