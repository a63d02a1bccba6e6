# Deletions from folders too big for the inode, so that the freed entries sit
# in folder pages: every third file of a 400-entry folder is removed, and a
# whole 200-entry folder with its files. Nothing is written afterwards, so no
# freed inode or block is handed out again.

run_scenario() {
	must mkdir many doomed
	i=1
	while [ $i -le 400 ]; do
		write_file "many/file-$((1000 + i))-$((i % 7))" $(( (i * 997) % 9000 ))
		i=$((i + 1))
	done
	i=1
	while [ $i -le 200 ]; do
		write_file "doomed/entry-$((1000 + i))" $(( (i * 331) % 5000 + 1 ))
		i=$((i + 1))
	done
	sync

	victims=
	i=3
	while [ $i -le 400 ]; do
		victims="$victims ./many/file-$((1000 + i))-$((i % 7))"
		i=$((i + 3))
	done
	remember_for_deletion $victims ./doomed
	must rm $victims
	must rm -r doomed
	sync
	write_deleted > /out/deleted.tsv
}
