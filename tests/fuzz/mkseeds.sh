#!/bin/sh
# Makes seed corpora for the fuzzing harnesses with the real program:
#   mkseeds.sh QUIRN-BINARY OUTDIR
# OUTDIR/archive gets small archives (stored, packed, directories, recovery
# records, attributes, unit compression, a comment, encrypted as a whole and
# member by member, the last part of a multipart archive, signed as a whole
# and member by member), OUTDIR/unpack
# the packed members of some of them behind the unpack harness's 4-byte
# header,
# OUTDIR/script script files, OUTDIR/keyring the rings of mkkeyring.py,
# OUTDIR/cli command lines (arguments separated by NUL bytes),
# OUTDIR/roundtrip members for the round trip, behind its two option bytes.
set -eu
quirn=$(realpath "$1")
out=$(realpath -m "$2")
here=$(dirname "$(realpath "$0")")
mkdir -p "$out/archive" "$out/unpack" "$out/script" "$out/keyring" "$out/cli" "$out/roundtrip"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p src/sub/deeper
printf 'short\n' > src/tiny.txt
i=0
while [ $i -lt 60 ]; do
    echo "line $i of the archive member text, the same words again and again" >> src/text.txt
    i=$((i + 1))
done
head -c 300 /dev/urandom > src/random.bin
head -c 5000 /dev/zero > src/sub/zeros.bin
cp src/text.txt src/sub/deeper/copy.txt
printf 'A comment of the archive.\nSecond line.\n' > comment.txt
# Extended attributes for the -a archive, where the file system keeps them.
python3 - <<'PY' || true
import os
os.setxattr("src/tiny.txt", "user.comment", b"\xfd\xff\x05\x00hello")
os.setxattr("src/sub", "user.note", b"\xfd\xff\x02\x00ok")
PY

make() {
    name=$1
    shift
    (cd src && "$quirn" a "$@" "../$name" > /dev/null)
    cp "$name.qrn" "$out/archive/$name.qrn"
}
make plain
make stored -0
make dirs -r -d
make recover -e
make attrib -a -r -d
make unit -u -r
make mixed -e -a -0
# Encrypted archives, with the password the archive harness types.
(cd src && printf 'yyyyyyyy\nyyyyyyyy\n' | "$quirn" a -ca -r -d ../cryptall > /dev/null)
cp cryptall.qrn "$out/archive/cryptall.qrn"
(cd src && printf 'yyyyyyyy\nyyyyyyyy\n' | "$quirn" a -ci ../cryptfiles > /dev/null)
cp cryptfiles.qrn "$out/archive/cryptfiles.qrn"
mkdir comment && cp comment.txt comment/
(cd comment && "$quirn" a -w ../withcomment comment.txt > /dev/null)
cp withcomment.qrn "$out/archive/withcomment.qrn"
# The last part of a multipart archive written onto disks of 2048 bytes
# (a file-size limit in blocks of 1024); -K lets each part take the place
# of the one before, so the last one stays.
(cd src && ulimit -f 2 && printf "kkkkkkkkkkkkkkkkkkkk" | "$quirn" a -m -k -0 -r ../multi > /dev/null)
cp multi.qrn "$out/archive/multi.qrn"

# A signed archive of signed members, with the unenciphered key of the key
# rings of mkkeyring.py; the signatures are checked against the same rings
# only where the harness finds them, but every packet is read.
python3 "$here/../tools/mkkeyring.py" keys > /dev/null
printf 'seed file of sixteen bytes or more' > keys/qrnxseed.bin
(cd src && PGPPATH=../keys "$quirn" a "-LSmall Key" "-LISmall Key" ../signed tiny.txt text.txt > /dev/null)
cp signed.qrn "$out/archive/signed.qrn"
(cd src && PGPPATH=../keys "$quirn" a "-LISmall Key" -e ../signedfiles random.bin > /dev/null)
cp signedfiles.qrn "$out/archive/signedfiles.qrn"

# The packed members of a single-member archive: the code bytes start
# behind the magic and end where the directory begins, its length is the
# member's. Header: kind (bit 0 text), then the length in three bytes.
unpackSeed() {
    name=$1
    file=$2
    kind=$3
    (cd src && "$quirn" a "../$name" "$file" > /dev/null)
    python3 - "$name.qrn" "src/$file" "$kind" "$out/unpack/$name" <<'PY'
import os, struct, sys
archive, source, kind, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
data = open(archive, "rb").read()
dir_length = struct.unpack(">I", data[-11:-7])[0]
code = data[4:len(data) - 15 - dir_length]
length = os.path.getsize(source)
open(out, "wb").write(bytes([kind]) + length.to_bytes(3, "big") + code)
PY
}
unpackSeed text1 text.txt 1
unpackSeed zeros1 sub/zeros.bin 0

printf '*.c\n\n# comment\nsrc\\*.h  # headers\n#include\nsub/dir/name.txt\r\nC:x.c\r/root/file\n' > "$out/script/basic.lst"
printf 'a\tb\nlong\x01line\n\x1aafter\n' > "$out/script/bad.lst"
printf 'dir/a\ndir/b\ndir/a\nb/x\na/y\nsrc*/x.c\n[a-z]*.?\n' > "$out/script/list.lst"

python3 "$here/../tools/mkkeyring.py" "$out/keyring" > /dev/null

printf 'a\0-r\0-d\0arc\0*.c' > "$out/cli/add"
printf 'x\0-bC:/work\0-xx0d\0-voS\0arc\0src/*.h\0C:x.c' > "$out/cli/extract"
printf 'v\0-cpaalice\0-lIbob\0-zlower\0-wa\0-oP\0-k\0--\0-arc' > "$out/cli/view"
printf 'a\0-m\0-Zvolume=64k\0-zthreads=2\0arc\0*.c' > "$out/cli/volumes"

# Round trips: one member plain, four in one unit, stored with recovery
# records, encrypted as a whole and member by member, eight on four
# workers, an empty one, and everything at once with bytes that do not
# shrink.
roundtrip() {
    printf "$2" > "$out/roundtrip/$1"
    cat src/text.txt >> "$out/roundtrip/$1"
}
roundtrip plain '\000\000'
roundtrip unit '\141\003'
roundtrip stored '\106\000'
roundtrip crypt '\050\001'
roundtrip owncrypt '\110\201'
roundtrip workers '\360\017'
printf '\040\000' > "$out/roundtrip/empty"
roundtrip all '\377\217'
cat src/random.bin >> "$out/roundtrip/all"
