# Creates, renames within and across folders, removals and names made again,
# with long and non-ASCII names, so that the journal holds the after-images
# of every folder slot and inode these touched. Clean unmount.

run_scenario() {
	start_ops
	op_mkdir inbox
	op_mkdir archive
	op_mkdir scratch
	# More entries than a folder's inode holds: inbox goes to folder pages.
	for i in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20; do
		op_create "inbox/report-$i.txt" 300
	done
	sync
	op_create "scratch/note.txt" 100
	op_create "scratch/Ελληνικά-σημειώσεις.txt" 200
	op_create "scratch/日本語のファイル名.txt" 300
	op_create "scratch/café-crème.txt" 400
	long=$(printf 'long-name-%0200d' 7)
	op_create "scratch/$long" 500
	long_cjk=$(printf '長い名前%.0s' 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20)
	op_create "archive/$long_cjk.txt" 50
	sync
	# Renames in one folder and across folders, a folder among them.
	op_rename "inbox/report-03.txt" "inbox/report-03-final.txt"
	op_rename "inbox/report-04.txt" "archive/report-04.txt"
	op_rename "scratch/note.txt" "scratch/note-renamed.txt"
	op_rename "scratch/café-crème.txt" "archive/café-crème-moved.txt"
	op_rename "scratch/$long" "inbox/$long-moved"
	op_mkdir "scratch/sub"
	op_create "scratch/sub/inner.txt" 120
	op_rename "scratch/sub" "archive/sub-moved"
	sync
	# Removals, then the same names made again (new files).
	op_delete "inbox/report-05.txt"
	op_delete "inbox/report-06.txt"
	op_delete "scratch/Ελληνικά-σημειώσεις.txt"
	op_delete "archive/$long_cjk.txt"
	op_create "inbox/report-05.txt" 999
	op_create "scratch/Ελληνικά-σημειώσεις.txt" 10
	op_delete "archive/sub-moved/inner.txt"
	op_delete "archive/sub-moved"
	for i in 10 11 12 13; do
		op_delete "inbox/report-$i.txt"
	done
	op_create "inbox/report-10.txt" 77
	op_rename "inbox/report-07.txt" "inbox/report-06.txt"
	sync
}
