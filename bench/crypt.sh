#!/bin/sh
# Runs bench_crypt on 64 MB of random data and md5sum on the same data, so
# the MD5 figures stand side by side. Usage: crypt.sh [build directory]
set -e
build=${1:-build}
data=$(mktemp)
trap 'rm -f "$data"' EXIT
head -c 67108864 /dev/urandom > "$data"
"$build/bench/bench_crypt" "$data"
start=$(date +%s.%N)
sum=$(md5sum < "$data")
end=$(date +%s.%N)
echo "$start $end ${sum%% *}" | awk '{ printf "md5sum %7.1f MB/s  %s\n", 67108864 / ($2 - $1) / 1e6, $3 }'
