# Helpers shared by the scenarios; sourced by /init inside the guest, with the
# working directory at the root of the mounted volume.

# Something the host should show in its log, without failing the run.
note() { echo "$*" >> /out/notes; }

# A step that must work: its failure is carried back to the host, which then
# refuses to keep the volume.
must() { "$@" || echo "failed: $*" >> /out/errors; }

# gen TAG SIZE: SIZE bytes of text made of 256-byte records, each holding TAG
# and the record's own byte offset, so that every 4 KiB block of every file
# differs from all others while the volume still compresses well.
gen() {
	awk -v tag="$1" -v size="$2" 'BEGIN {
		n = int((size + 255) / 256)
		for (i = 0; i < n; i++)
			printf "%-255s\n", tag " @" sprintf("%010d", i * 256)
	}' | head -c "$2"
}

# write_file PATH SIZE: a file of generated content, its tag being its path.
write_file() { gen "$1" "$2" > "$1" || echo "failed: write $1" >> /out/errors; }

# stat fields in one pass; the path comes last because it may hold '|'.
STAT_FORMAT='%i|%F|%f|%u|%g|%s|%h|%Y|%y|%Z|%z|%X|%x|%n'

# Turns stat lines (STAT_FORMAT) plus the sha256sum lines in $1 and the
# "path<TAB>target" lines in $2 into manifest rows, paths made absolute.
MANIFEST_AWK='
function nanos(human,   parts, frac) {
	if (split(human, parts, ".") < 2) return "000000000"
	frac = parts[2]
	sub(/ .*/, "", frac)
	while (length(frac) < 9) frac = frac "0"
	return frac
}
function octal(hex,   i, v, digits) {
	digits = "0123456789abcdef"
	v = 0
	for (i = 1; i <= length(hex); i++)
		v = v * 16 + index(digits, substr(hex, i, 1)) - 1
	return sprintf("%o", v)
}
function absolute(p) {
	if (p == ".") return "/"
	if (substr(p, 1, 2) == "./") return substr(p, 2)
	return "/" p
}
BEGIN {
	FS = "|"
	while ((getline line < sums) > 0)
		sum[substr(line, 67)] = substr(line, 1, 64)
	while ((getline line < targets) > 0) {
		tab = index(line, "\t")
		target[substr(line, 1, tab - 1)] = substr(line, tab + 1)
	}
}
{
	path = $14
	for (i = 15; i <= NF; i++) path = path "|" $i
	kind = $2
	if (kind ~ /^regular/) kind = "file"
	else if (kind == "directory") kind = "dir"
	else if (kind == "symbolic link") kind = "symlink"
	s = (path in sum) ? sum[path] : "-"
	t = (path in target) ? target[path] : "-"
	printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s.%s\t%s.%s\t%s.%s\t%s\t%s\n",
		absolute(path), $1, kind, octal($3), $4, $5, $6, $7,
		$8, nanos($9), $10, nanos($11), $12, nanos($13), s, t
}'

manifest_rows() {
	find . -type f -print0 | xargs -0 -r sha256sum > /tmp/sums
	find . -type l | while IFS= read -r link; do
		printf '%s\t%s\n' "$link" "$(readlink "$link")"
	done > /tmp/targets
	find . -print0 | xargs -0 stat -c "$STAT_FORMAT" |
		awk -v sums=/tmp/sums -v targets=/tmp/targets "$MANIFEST_AWK" | sort
}

# Every node of the volume, one row each, sorted by path.
write_manifest() {
	printf '# path\tinode\tkind\tmode\tuid\tgid\tsize\tlinks\tmtime\tctime\tatime\tsha256\ttarget\n'
	manifest_rows
}

# remember_for_deletion PATH...: keeps the manifest rows of PATH and all it
# holds, taken before they are removed, in /tmp/doomed.
remember_for_deletion() {
	find "$@" -type f -print0 | xargs -0 -r sha256sum > /tmp/sums
	find "$@" -type l | while IFS= read -r link; do
		printf '%s\t%s\n' "$link" "$(readlink "$link")"
	done > /tmp/targets
	find "$@" -print0 | xargs -0 stat -c "$STAT_FORMAT" |
		awk -v sums=/tmp/sums -v targets=/tmp/targets "$MANIFEST_AWK" |
		sort >> /tmp/doomed
}

# The rows kept by remember_for_deletion, each with the path of a node that
# now holds the same inode number, or "-" when none does.
write_deleted() {
	printf '# path\tinode\tkind\tmode\tuid\tgid\tsize\tlinks\tmtime\tctime\tatime\tsha256\ttarget\treused_by\n'
	while IFS='	' read -r path inode rest; do
		reuser=$(find . -inum "$inode" | head -n 1)
		if [ -n "$reuser" ]; then reuser=${reuser#.}; else reuser=-; fi
		printf '%s\t%s\t%s\t%s\n' "$path" "$inode" "$rest" "$reuser"
	done < /tmp/doomed
}

# The operation list of a scenario that renames and removes: one row per
# operation (op, path, new path, inode), the oracle of what the journal
# remembers. Paths are absolute within the volume; "-" where none applies.
record_op() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >> /out/operations.tsv; }
start_ops() { printf '# op\tpath\tnew_path\tinode\n' > /out/operations.tsv; }

# op_create PATH SIZE, op_mkdir PATH, op_rename FROM TO, op_delete PATH:
# the operation, done and listed.
op_create() {
	write_file "$1" "$2"
	record_op create "/$1" - "$(stat -c %i "$1")"
}
op_mkdir() {
	must mkdir "$1"
	record_op create "/$1" - "$(stat -c %i "$1")"
}
op_rename() {
	inode=$(stat -c %i "$1")
	must mv "$1" "$2"
	record_op rename "/$1" "/$2" "$inode"
}
op_delete() {
	inode=$(stat -c %i "$1")
	if [ -d "$1" ]; then must rmdir "$1"; else must rm "$1"; fi
	record_op delete "/$1" - "$inode"
}
