# A folder of thousands of entries, so that its directory tree needs interior
# pages, and a file of hundreds of extents written at shuffled offsets while a
# second file grows between them, so that no two of its extents can merge.

run_scenario() {
	must mkdir bigdir small-dir
	i=1
	while [ $i -le 3000 ]; do
		name="bigdir/entry-$((100000 + i))"
		case $((i % 3)) in
			1) name="$name-with-a-longer-name-so-keys-vary-in-length" ;;
			2) name="$name-é" ;;
		esac
		if [ $((i % 100)) -eq 0 ]; then
			mkdir "$name" || echo "failed: mkdir $name" >> /out/errors
		elif [ $((i % 10)) -eq 0 ]; then
			echo "entry $i" > "$name"
		else
			: > "$name"
		fi
		i=$((i + 1))
	done
	for i in 1 2 3 4 5; do echo "small $i" > "small-dir/file-$i"; done
	sync

	# 320 blocks of 4 KiB, block p written at step s where p = (127 s + 31)
	# mod 320; grow.bin takes one block after each of them.
	blocks=320
	gen fragmented.bin $((blocks * 4096)) > /tmp/frag-content
	gen grow.bin $((blocks * 4096)) > /tmp/grow-content
	s=0
	while [ $s -lt $blocks ]; do
		p=$(( (127 * s + 31) % blocks ))
		dd if=/tmp/frag-content of=fragmented.bin bs=4096 skip=$p seek=$p count=1 conv=notrunc 2> /dev/null ||
			echo "failed: fragmented.bin block $p" >> /out/errors
		dd if=/tmp/grow-content of=grow.bin bs=4096 skip=$s seek=$s count=1 conv=notrunc 2> /dev/null ||
			echo "failed: grow.bin block $s" >> /out/errors
		sync
		s=$((s + 1))
	done
	must cmp /tmp/frag-content fragmented.bin
	must cmp /tmp/grow-content grow.bin
	rm -f /tmp/frag-content /tmp/grow-content
	sync
}
