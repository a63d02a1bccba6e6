# Creates, renames and removals, synced, then the machine powered off with
# the volume still mounted: the journal's superblock keeps the end it had
# when the volume was mounted and says the log is in use.
KEEP_MOUNTED=1

run_scenario() {
	start_ops
	op_mkdir work
	op_mkdir done
	for i in 1 2 3 4 5 6 7 8 9 10 11 12; do
		op_create "work/item-$i.dat" 256
	done
	op_create "work/résumé.txt" 100
	op_create "work/Ünïcödé-名前.txt" 100
	sync
	op_rename "work/item-1.dat" "done/item-1.dat"
	op_rename "work/item-2.dat" "work/item-2-renamed.dat"
	op_delete "work/item-3.dat"
	op_delete "work/résumé.txt"
	op_create "work/item-3.dat" 512
	op_rename "work/Ünïcödé-名前.txt" "done/Ünïcödé-名前-done.txt"
	op_delete "work/item-4.dat"
	op_mkdir "work/late"
	op_create "work/late/last.txt" 64
	sync
}
