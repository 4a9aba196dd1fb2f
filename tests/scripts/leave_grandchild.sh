#!/bin/sh
# Exits at once but leaves a grandchild holding stdout and stderr; prints its pid.
sleep 30 &
echo "$!"
exit 0
