# Files and a folder tree written and made durable, then removed, then new
# files written so that some freed inodes may be handed out again.

run_scenario() {
	must mkdir -p keep gone/tree/x/y gone/tree/empty
	write_file keep/stays.txt 3000
	write_file keep/stays-big.bin 200000
	write_file solo-small.txt 100
	write_file solo-blocks.bin 12293
	write_file gone/a.txt 1000
	write_file gone/big.bin 307200
	write_file gone/tree/x/y/z.txt 4444
	write_file gone/tree/x/w.bin 70000
	must ln -s ../keep/stays.txt gone/tree/link-to-stays
	sync

	remember_for_deletion ./solo-small.txt ./solo-blocks.bin ./gone
	must rm solo-small.txt solo-blocks.bin
	must rm -r gone
	sync

	must mkdir after
	write_file after/new-1.txt 500
	write_file after/new-2.bin 9000
	write_file after/new-3.txt 10
	write_file after/new-4.txt 20000
	sync
	write_deleted > /out/deleted.tsv
}
