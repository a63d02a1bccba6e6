# Files of many sizes, nested folders, a sparse file, hard links, symbolic
# links, and names that stretch the encoding: accents, CJK, a character beyond
# the Basic Multilingual Plane, and names of 1 and 255 bytes.

run_scenario() {
	must mkdir -p files docs/a/b/c/d links/one links/two names symlinks empty-dir

	for size in 0 1 100 4095 4096 4097 8192 1048579 5242880; do
		write_file "files/size-$size" "$size"
	done
	write_file docs/readme.txt 2000
	write_file docs/a/level-1.txt 300
	write_file docs/a/b/level-2.txt 5000
	write_file docs/a/b/c/d/deepest.txt 12345

	# Holes at the start, in the middle and at the end: data only in
	# [1 MiB, 1 MiB + 64 KiB) and [3 MiB, 3 MiB + 8 KiB), length 6 MiB.
	gen files/sparse.bin 6291456 > /tmp/sparse-content
	must dd if=/tmp/sparse-content of=files/sparse.bin bs=4096 skip=256 seek=256 count=16 conv=notrunc
	must dd if=/tmp/sparse-content of=files/sparse.bin bs=4096 skip=768 seek=768 count=2 conv=notrunc
	must truncate -s 6291456 files/sparse.bin
	rm -f /tmp/sparse-content

	# One inode under two names in two folders.
	write_file links/one/shared.txt 7000
	must ln links/one/shared.txt links/two/shared-again.txt

	# Targets of 13, 127, 128, 300 and 1000 bytes.
	must ln -s ../files/size-1 symlinks/short
	must ln -s "$(gen t127 127 | tr ' \n' '__')" symlinks/target-127
	must ln -s "$(gen t128 128 | tr ' \n' '__')" symlinks/target-128
	must ln -s "/$(gen t300 299 | tr ' \n' '/_')" symlinks/target-300
	must ln -s "/$(gen t1000 999 | tr ' \n' '/_')" symlinks/target-1000
	must ln -s ../docs symlinks/to-folder

	write_file names/x 1
	write_file "names/$(printf 'L%.0s' $(seq 1 255))" 255
	write_file "names/café crème naïve Ünïcödé.txt" 40
	write_file "names/日本語のファイル名.txt" 50
	write_file "names/Ελληνικά и кириллица.txt" 60
	# 85 three-byte characters: 255 bytes of UTF-8, 85 UTF-16 units.
	write_file "names/$(printf '漢%.0s' $(seq 1 85))" 85
	# U+1F600 and U+10348 take surrogate pairs in UTF-16.
	if { gen emoji 70 > "names/smile-😀-gothic-𐍈.txt"; } 2> /tmp/emoji-error; then
		note "a name with characters beyond U+FFFF was created"
	else
		note "a name with characters beyond U+FFFF was refused: $(cat /tmp/emoji-error)"
	fi
	if mkdir "names/folder-🚀" 2> /tmp/emoji-error; then
		note "a folder name with U+1F680 was created"
	else
		note "a folder name with U+1F680 was refused: $(cat /tmp/emoji-error)"
	fi

	write_file files/dated.txt 123
	must touch -d '2001-02-03 04:05:06' files/dated.txt
	sync
}
