#!/bin/bash
# Wall time of extracting and testing whole trees with one worker and with
# the default number, beside unzip, tar xzf, 7z x and tar x --zstd (those
# that are installed): each tree is archived once by every program, then
# every extraction runs RUNS times into a fresh directory and the median
# wall time and the largest peak memory are printed.
#
#   bench/unpack-trees.sh QUIRN TREE...     (RUNS=5 by default)
set -e
quirn=$(realpath "$1")
shift
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs "$@" RUNS times, each in a fresh directory below $work/out; prints
# the median wall seconds and the largest peak resident memory in KB.
measure() {
    local times=() peak=0
    for _ in $(seq "$runs"); do
        rm -rf "$work/out" && mkdir "$work/out"
        local figures
        figures=$(cd "$work/out" && /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
        times+=("${figures% *}")
        [ "${figures#* }" -gt "$peak" ] && peak=${figures#* }
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    printf '%8.2f s %9d KB' "$median" "$peak"
}

row() {
    local label=$1
    shift
    printf '  %-26s' "$label"
    measure "$@"
    echo
}

for tree in "$@"; do
    name=$(basename "$tree")
    files=$(find "$tree" -type f | wc -l)
    echo "$name: $files files, $(du -sh "$tree" | cut -f1)"
    (cd "$tree" && "$quirn" a -r -d "$work/$name.qrn" '*' >/dev/null)
    row "quirn x -Zthreads=1" "$quirn" x -r -d -Zthreads=1 "$work/$name.qrn"
    row "quirn x" "$quirn" x -r -d "$work/$name.qrn"
    row "quirn t -Zthreads=1" "$quirn" t -r -Zthreads=1 "$work/$name.qrn"
    row "quirn t" "$quirn" t -r "$work/$name.qrn"
    if command -v unzip >/dev/null && command -v zip >/dev/null; then
        (cd "$tree" && zip -qr "$work/$name.zip" .)
        row "unzip" unzip -q "$work/$name.zip"
    fi
    tar czf "$work/$name.tgz" -C "$tree" .
    row "tar xzf" tar xzf "$work/$name.tgz"
    if command -v 7z >/dev/null; then
        (cd "$tree" && 7z a -bd "$work/$name.7z" . >/dev/null)
        row "7z x" 7z x -bd "$work/$name.7z"
    fi
    if command -v zstd >/dev/null; then
        tar --zstd -cf "$work/$name.tzst" -C "$tree" .
        row "tar x --zstd" tar --zstd -xf "$work/$name.tzst"
    fi
    rm -f "$work/$name".*
done
