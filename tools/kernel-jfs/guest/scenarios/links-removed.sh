# Hard links of two to four names, symbolic links short, long and dangling, a
# FIFO and device nodes; then an rm -rf of a three-level tree holding a folder
# of 2,000 entries, and removals from a folder followed by new files in it.

run_scenario() {
	must mkdir -p links/a links/b links/c special tree/one/two/big keep
	write_file links/a/two-names.txt 3000
	must ln links/a/two-names.txt links/b/two-names-again.txt
	write_file links/a/three.txt 100
	must ln links/a/three.txt links/b/three-b.txt
	must ln links/a/three.txt links/c/three-c.txt
	write_file links/a/four-names.bin 20000
	must ln links/a/four-names.bin links/b/second
	must ln links/a/four-names.bin links/c/third
	must ln links/a/four-names.bin links/four-in-top
	must ln -s ../a/two-names.txt links/b/short-link
	must ln -s "$(gen long-target 300 | tr -c 'a-z0-9' x | head -c 300)" links/long-link
	must ln -s /nowhere/at/all links/dangling
	must mkfifo special/fifo
	must mknod special/char c 1 3
	must mknod special/block b 7 0

	write_file tree/one/a.txt 1000
	write_file tree/one/two/b.bin 50000
	i=1
	while [ $i -le 2000 ]; do
		write_file "tree/one/two/big/entry-$((10000 + i))" $(( (i * 37) % 3000 + 1 ))
		i=$((i + 1))
	done
	i=1
	while [ $i -le 30 ]; do
		write_file "keep/k-$((100 + i)).txt" $((i * 100))
		i=$((i + 1))
	done
	sync

	remember_for_deletion ./tree ./keep/k-105.txt ./keep/k-110.txt ./keep/k-120.txt
	must rm -rf tree
	must rm keep/k-105.txt keep/k-110.txt keep/k-120.txt
	sync
	write_file keep/new-after-1.txt 700
	write_file keep/new-after-2.txt 7000
	sync
	write_deleted > /out/deleted.tsv
}
