# Owners, permission bits and times that differ from the defaults, a file
# with three names, a rename, a file shrunk after it was written and one
# rewritten in the middle: values that only show up in the inode when they
# are not zero or ordinary.

run_scenario() {
	must mkdir -p modes owners times moved/from moved/to links
	for mode in 4755 2750 1777 0000 0600 0777 0444; do
		write_file "modes/file-$mode" 100
		must chmod "$mode" "modes/file-$mode"
	done
	must mkdir modes/sticky-folder
	must chmod 1777 modes/sticky-folder

	write_file owners/uid-1000 10
	must chown 1000:1000 owners/uid-1000
	write_file owners/uid-65534 20
	must chown 65534:65533 owners/uid-65534
	write_file owners/uid-123456 30
	must chown 123456:654321 owners/uid-123456
	write_file owners/uid-4000000000 40
	must chown 4000000000:4000000001 owners/uid-4000000000
	must mkdir owners/folder-of-42
	must chown 42:43 owners/folder-of-42

	# Seconds past 2^31, and a time before 1970 (the manifest holds what
	# the kernel kept of it).
	write_file times/year-2100 50
	must touch -d '2100-06-15 12:34:56' times/year-2100
	write_file times/year-1969 60
	touch -d '1969-07-20 20:17:40' times/year-1969 2>> /out/notes
	write_file times/epoch 70
	must touch -d '1970-01-01 00:00:00' times/epoch

	write_file links/first 5000
	must ln links/first links/second
	must ln links/first moved/third-name
	sync

	write_file moved/from/renamed-away.txt 3000
	sync
	must mv moved/from/renamed-away.txt moved/to/renamed-here.txt

	write_file shrunk.bin 102400
	sync
	must truncate -s 5000 shrunk.bin

	write_file rewritten.bin 12288
	sync
	gen rewritten-middle 4096 > /tmp/middle
	must dd if=/tmp/middle of=rewritten.bin bs=4096 seek=1 count=1 conv=notrunc
	sync
}
