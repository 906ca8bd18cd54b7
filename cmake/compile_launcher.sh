#!/bin/sh
# Compiler launcher: `compile_launcher.sh <ccache> <compiler> <arguments>...`.
# Every unit goes through ccache except a precompiled header: a .gch holds the absolute
# paths of the tree it was built in, and taken from the cache into another clone it would
# defeat that clone's include guards ("#pragma once" meets another file of the same name).
cache="$1"
shift
prev=""
for arg in "$@"; do
    if [ "$prev" = "-o" ]; then
        case "$arg" in *.gch) exec "$@" ;; esac
    fi
    prev="$arg"
done
exec "$cache" "$@"
