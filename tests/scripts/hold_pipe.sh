#!/bin/sh
# Leaves a grandchild holding stdout and stderr, prints its pid, then keeps running.
sleep 30 &
echo "$!"
sleep 30
