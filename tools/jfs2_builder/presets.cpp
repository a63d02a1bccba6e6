// Ready-made volumes: a compact one with every storage form, a realistic AIX
// machine's tree, and a large one for benchmarks.
#include <algorithm>
#include <cstdio>
#include <string>

#include "builder_internal.h"
#include "pictures.h"

namespace jfs2fix {
namespace {

// Describes three sample volumes as series of add calls on a Volume; no image is written until the
// caller uses write on the returned object. A folder's NodeId is the parent argument of whatever
// goes into it, so folders are added first. Nodes take inode slots in call order, so moving,
// adding or dropping a call shifts the inode numbers and generated times of the nodes after it.
// Sizes, names and log lines come from fixed seeds and loop counters, which makes a preset
// repeatable for equal parameters.
std::string fmt(const char* f, unsigned long long a, unsigned long long b = 0) {
  char buf[128];
  // Longer results are cut at 127 characters. A format with a single conversion simply ignores b.
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Sets a size and leaves bytes empty, which makes read_content produce the contents with a fill
// function.
FileSpec pattern(std::uint64_t size) {
  FileSpec s;
  s.size = size;
  return s;
}

// Leaves size unset, so add_file takes it from the number of bytes.
FileSpec bytes(std::vector<std::uint8_t> b) {
  FileSpec s;
  s.bytes = std::move(b);
  return s;
}

// The prefix has 7 bytes and the letters after it follow the position. A shorter len cuts the
// prefix itself, so len 3 gives "lon" for every tag and callers need another part to keep such
// names apart.
std::string long_name(std::size_t len, char tag) {
  std::string s = std::string("long-") + tag + "-";
  while (s.size() < len) s += static_cast<char>('a' + s.size() % 26);
  s.resize(len);
  return s;
}

// Lines of a system log, deterministic.
std::string log_lines(std::size_t lines, std::uint32_t start_time, std::uint64_t seed) {
  static const char* const kMsgs[] = {
      "syslogd: restart",
      "errdemon: error log file /var/adm/ras/errlog ok",
      "sshd[%u]: Accepted password for jsmith from 10.1.4.22 port 51022",
      "cron[%u]: (root) CMD (/usr/lib/ras/dumpcheck)",
      "su: 'su root' succeeded for jsmith on /dev/pts/1",
      "inetd[%u]: ftp/tcp: Connection from 10.1.4.31",
      "srcmstr: 0513-059 The sendmail Subsystem has been started",
  };
  std::string out;
  std::uint32_t t = start_time;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::uint64_t h = mix64(seed + i);
    // Steps of 0 to 599 seconds, so the times never run backwards within a log.
    t += static_cast<std::uint32_t>(h % 600);
    char msg[160];
    // The number is made for every message, and those without a conversion ignore it.
    std::snprintf(msg, sizeof msg, kMsgs[h % 7], static_cast<unsigned>(1000 + (h >> 20) % 60000));
    char line[256];
    std::snprintf(line, sizeof line, "%10u aixprod1 daemon:info %s\n", t, msg);
    out += line;
  }
  return out;
}

}  // namespace

Volume preset_small(VolumeParams params) {
  // The default label counts as "not given", so a caller who passes that very text also gets
  // "small".
  if (params.label == VolumeParams{}.label) params.label = "small";
  Volume v(params);
  // Sizes below are multiples of the block size, so the block counts stay the same whichever size
  // is chosen.
  const std::uint64_t bs = params.block_size;
  const NodeId etc = v.add_dir(kRoot, "etc");
  const NodeId hosts = v.add_text(etc, "hosts", "127.0.0.1 loopback localhost\n10.1.4.10 aixprod1\n");
  std::string passwd;
  // Twelve lines of 40 bytes make 480, which fits one block even at the smallest size of 512.
  for (int i = 0; i < 12; ++i)
    passwd += fmt("user%02llu:!:%llu:1::/home/user:/usr/bin/ksh\n", i, 200 + i);
  v.add_text(etc, "passwd", passwd);  // one data extent in the inode
  // Gives hosts a second name; a link takes no inode slot.
  v.add_link(etc, "hosts.lnk", hosts);

  const NodeId data = v.add_dir(kRoot, "data");
  v.add_file(data, "empty", 0);
  v.add_file(data, "inline.bin", 200);
  // Five blocks and 100 bytes occupy six blocks, and at most two per extent makes three extents.
  FileSpec list = pattern(5 * bs + 100);
  list.max_extent_blocks = 2;
  list.extent_gap_blocks = 1;
  v.add_file(data, "list.bin", list);  // 3 extents in the inode
  FileSpec holey = pattern(8 * bs);
  // Offset and length in bytes: blocks 2, 3 and 4 of the eight read as zeros.
  holey.holes = {{2 * bs, 3 * bs}};
  v.add_file(data, "holey.bin", holey);
  FileSpec head_hole = pattern(4 * bs + 10);
  // The hole covers the first two blocks, so the file's data starts at block 2 rather than at
  // offset 0.
  head_hole.holes = {{0, 2 * bs}};
  v.add_file(data, "head-hole.bin", head_hole);
  // Twenty extents of one block at 8 entries per leaf need at least three leaves.
  FileSpec t1 = pattern(20 * bs);
  t1.max_extent_blocks = 1;
  t1.max_leaf_entries = 8;
  t1.form = FileForm::Tree1;
  v.add_file(data, "tree1.bin", t1);
  // The extra byte opens a 31st block. With one block per extent and 4 entries per leaf that takes
  // at least eight leaves, enough to call for the second tree level.
  FileSpec t2 = pattern(30 * bs + 1);
  t2.max_extent_blocks = 1;
  t2.extent_gap_blocks = 1;
  t2.max_leaf_entries = 4;
  t2.form = FileForm::Tree2;
  v.add_file(data, "tree2.bin", t2);

  // The folder gets 65 names. At 8 per leaf they need at least nine leaves, more than one page
  // with a fan-out of 3 can point to.
  DirSpec paged;
  paged.max_leaf_entries = 8;
  paged.max_fanout = 3;
  const NodeId names = v.add_dir(kRoot, "names", paged);
  for (unsigned i = 0; i < 60; ++i) {
    // Runs from 1 to 253, and the two digits added below bring the longest name to 255, the limit
    // in check_name. For i = 7 it is 1 + 259 % 253 = 7, so the name has 9 bytes. The digits also
    // keep the names unique where a short length cuts off the tag.
    const std::size_t len = 1 + (i * 37) % 253;
    v.add_file(names, long_name(len, static_cast<char>('A' + i % 26)) + fmt("%02llu", i), 10 + i);
  }
  // Each length also serves as the file's size. 255 is the longest name that is accepted.
  for (std::size_t len : {22, 23, 52, 53, 255}) v.add_file(names, long_name(len, 'z'), len);
  // The innermost call runs first, so each folder exists before the one inside it.
  const NodeId deep = v.add_dir(v.add_dir(v.add_dir(kRoot, "deep"), "a"), "b");
  v.add_text(deep, "leaf.txt", "at the bottom\n");

  v.skip_slots(2, true);  // freed inodes
  v.add_file(kNoParent, "", 5000);
  v.add_text(kNoParent, "", "deleted note\n");
  // The folder itself has no parent, but the file in it keeps its name and parent. In the manifest
  // its path therefore starts with "#" and the folder's inode number.
  const NodeId lost = v.add_dir(kNoParent, "");
  v.add_text(lost, "kept.txt", "inside a deleted directory\n");
  // The copy comes later than hosts in the node list, so Manifest::find_inode still returns the
  // original.
  v.add_duplicate(hosts, pattern(300));  // a second slot carrying the inode number of hosts
  return v;
}

Volume preset_demo(VolumeParams params) {
  if (params.label == VolumeParams{}.label) params.label = "/home";
  Volume v(params);
  const NodeId etc = v.add_dir(kRoot, "etc");
  const NodeId hosts = v.add_text(etc, "hosts",
      "# /etc/hosts\n127.0.0.1\tloopback localhost\n::1\tloopback localhost\n"
      "10.1.4.10\taixprod1 aixprod1.corp.example\n10.1.4.11\taixprod2\n10.1.4.20\tnimsrv\n");
  v.add_text(etc, "passwd",
      "root:!:0:0::/:/usr/bin/ksh\ndaemon:!:1:1::/etc:\nbin:!:2:2::/bin:\nsys:!:3:3::/usr/sys:\n"
      "adm:!:4:4::/var/adm:\nuucp:!:5:5::/usr/lib/uucp:\nguest:!:100:100::/home/guest:\n"
      "nobody:!:4294967294:4294967294::/:\nlpd:!:9:4294967294::/:\n"
      "jsmith:!:204:1::/home/jsmith:/usr/bin/ksh\nmlopez:!:205:1::/home/mlopez:/usr/bin/ksh\n"
      "db2inst1:!:210:210::/home/db2inst1:/usr/bin/ksh\n");
  v.add_text(etc, "group",
      "system:!:0:root\nstaff:!:1:ipsec,jsmith,mlopez\nbin:!:2:root,bin\nsys:!:3:root,bin,sys\n"
      "adm:!:4:bin,adm\nsecurity:!:7:root\ncron:!:8:root\ndb2iadm1:!:210:db2inst1\n");
  v.add_text(etc, "filesystems",
      "/:\n\tdev\t\t= /dev/hd4\n\tvfs\t\t= jfs2\n\tlog\t\t= /dev/hd8\n\tmount\t\t= automatic\n"
      "\tcheck\t\t= false\n\ttype\t\t= bootfs\n\tvol\t\t= root\n\tfree\t\t= true\n\n"
      "/home:\n\tdev\t\t= /dev/hd1\n\tvfs\t\t= jfs2\n\tlog\t\t= /dev/hd8\n\tmount\t\t= true\n"
      "\tcheck\t\t= true\n\tvol\t\t= /home\n\tfree\t\t= false\n\n"
      "/usr:\n\tdev\t\t= /dev/hd2\n\tvfs\t\t= jfs2\n\tlog\t\t= /dev/hd8\n\tmount\t\t= automatic\n"
      "\tcheck\t\t= false\n\ttype\t\t= bootfs\n\tvol\t\t= /usr\n\tfree\t\t= false\n");
  v.add_text(etc, "inittab",
      ":\n: inittab for the system\n:\ninit:2:initdefault:\nbrc::sysinit:/sbin/rc.boot 3 "
      ">/dev/console 2>&1\nrc:23456789:wait:/etc/rc 2>&1 | alog -tboot > /dev/console\n"
      "srcmstr:23456789:respawn:/usr/sbin/srcmstr\ncron:23456789:respawn:/usr/sbin/cron\n"
      "cons:0123456789:respawn:/usr/sbin/getty /dev/console\n");
  v.add_text(etc, "motd",
      "*******************************************************************************\n"
      "*  Welcome to aixprod1. Authorised use only; sessions are logged.             *\n"
      "*******************************************************************************\n");
  v.add_text(etc, "resolv.conf", "domain corp.example\nnameserver 10.1.4.2\nnameserver 10.1.4.3\n");
  std::string services;
  // 399 lines with ports 1001 to 1399, one per service number.
  for (unsigned p = 1; p < 400; ++p) services += fmt("svc%llu\t\t%llu/tcp\t\t# service\n", p, 1000 + p);
  v.add_text(etc, "services", services);

  const NodeId home = v.add_dir(kRoot, "home");
  const char* const users[] = {"jsmith", "mlopez", "db2inst1"};
  NodeId user_dir[3];
  // The order of users fixes the indexes used below: 0 and 1 are the personal folders, 2 the
  // database owner's.
  for (int u = 0; u < 3; ++u) user_dir[u] = v.add_dir(home, users[u]);
  v.add_text(user_dir[0], ".profile", "PATH=/usr/bin:/etc:/usr/sbin:/usr/ucb:$HOME/bin:.\nexport PATH\n");
  v.add_text(user_dir[0], "notes.txt",
      "Migration plan\n==============\n1. Quiesce the database.\n2. Take a backup to /backup.\n"
      "3. Copy the logical volumes.\n4. Verify checksums.\n");
  v.add_text(user_dir[0], "budget-2011.csv",
      "quarter,hardware,software,services\nQ1,12000,4300,2100\nQ2,9800,4300,2500\nQ3,15100,5100,1900\n");
  v.add_file(user_dir[0], "team.bmp", bytes(make_bmp(32, 24, 1)));
  v.add_file(user_dir[0], "logo.png", bytes(make_png(40, 40, 2)));
  v.add_file(user_dir[1], "scan-0001.pgm", bytes(make_pgm(64, 48, 3)));
  v.add_file(user_dir[1], "diagram.png", bytes(make_png(96, 64, 4)));
  v.add_text(user_dir[1], "report-quarterly-operations-summary-final-v3.txt",
      "Operations summary\n\nAvailability 99.97%, two planned outages.\n");
  // A hard link across folders: the node keeps the path it was added with, under etc.
  v.add_link(user_dir[1], "hosts.copy", hosts);
  // A big dump with an extent tree, and an archive with a two-level tree.
  const NodeId backup = v.add_dir(user_dir[2], "backup");
  // With 4096-byte blocks, 16 MiB is 4096 blocks, and 64 per extent gives at least 64 extents.
  FileSpec dump = pattern(16ull << 20);
  dump.max_extent_blocks = 64;
  dump.extent_gap_blocks = 1;
  v.add_file(backup, "SAMPLE.0.db2inst1.DBPART000.20110314.dmp", dump);
  FileSpec archive = pattern(8ull << 20);
  // Keeps an extent at 4096 bytes for every permitted block size: 8 blocks of 512 or 1 of 4096.
  // The 8 MiB then need at least 2048 extents, or 128 leaves of 16. A block size of 0 cannot reach
  // this division, since the Volume constructor has already thrown.
  archive.max_extent_blocks = std::max<std::uint32_t>(1, 4096 / params.block_size);
  archive.max_leaf_entries = 16;
  v.add_file(backup, "logs-2011.tar", archive);

  const NodeId usr = v.add_dir(kRoot, "usr");
  const NodeId lib = v.add_dir(usr, "lib");
  const char* const libs[] = {"libc.a", "libpthreads.a", "libcrypt.a", "libodm.a", "libsrc.a", "libC.a"};
  // Sizes from 20000 to 419999 bytes, fixed by the index alone and not by the volume's seed.
  for (unsigned i = 0; i < 6; ++i) v.add_file(lib, libs[i], 20000 + mix64(i) % 400000);

  const NodeId var = v.add_dir(kRoot, "var");
  const NodeId adm = v.add_dir(var, "adm");
  v.add_text(adm, "messages", log_lines(2500, params.base_time, 11));
  v.add_text(adm, "sulog", "SU 03/14 09:12 + pts/1 jsmith-root\nSU 03/14 17:40 + pts/3 mlopez-root\n");
  // 288 bytes past a multiple of 4096, so the last block is only partly used at any permitted
  // block size.
  v.add_file(adm, "wtmp", 36 * 1024 + 288);
  FileSpec sparse = pattern(1 << 20);
  // The middle 512 KiB are the hole, with 256 KiB of data on either side.
  sparse.holes = {{256 << 10, 512 << 10}};
  v.add_file(adm, "pacct", sparse);  // a file with a hole

  // A spool directory of a few hundred entries: paged, several leaves.
  const NodeId spool = v.add_dir(v.add_dir(var, "spool"), "mqueue");
  for (unsigned i = 0; i < 320; ++i) {
    // Every ninth name is long, which mixes entry sizes in the leaves. The index is part of both
    // forms, so no two names collide.
    const std::string name = (i % 9 == 0) ? fmt("qfp2EAa%05llu-delivery-status-notification-%llu", i, mix64(i) % 1000)
                                          : fmt("%cfp2EAa%05llu", i % 2 ? 'd' : 'q', i);
    v.add_file(spool, name, 200 + mix64(i + 7) % 3000);
  }

  // Deleted files and a deleted directory: no entry names them.
  v.skip_slots(3, true);
  // Starts a day before base_time, so these lines begin earlier than those in messages.
  v.add_text(kNoParent, "", log_lines(40, params.base_time - 86400, 5));
  v.add_file(kNoParent, "", bytes(make_bmp(16, 16, 9)));
  // Only the folder loses its name; the two files in it stay attached, so their manifest paths
  // begin with its inode number.
  const NodeId gone = v.add_dir(kNoParent, "");
  v.add_text(gone, "draft.txt", "An early draft, deleted with its folder.\n");
  v.add_file(gone, "old.png", bytes(make_png(24, 24, 6)));
  return v;
}

// Builds a tree two folders deep and shares the files out evenly. With folders = 0 there is no
// tree and all files go into the root.
Volume preset_bench(std::uint64_t files, std::uint32_t folders, VolumeParams params) {
  if (params.label == VolumeParams{}.label) params.label = "bench";
  Volume v(params);
  std::vector<NodeId> dirs;
  // Becomes the square root of folders, rounded up, so both levels have a similar width: 10000
  // folders give 100 at the top with 99 below each.
  std::uint32_t top = 1;
  while (top * top < folders) ++top;
  for (std::uint32_t i = 0; i < folders; ++i) {
    // Folders past the first top ones are dealt out in turn: with top = 100, folder 250 goes into
    // folder 50. The index is always below top, so the parent has already been added.
    const NodeId parent = i < top ? kRoot : dirs[i % top];
    dirs.push_back(v.add_dir(parent, fmt(i < top ? "dept%04llu" : "proj%06llu", i)));
  }
  std::uint64_t f = 0;
  // The remainder goes to the first folders, one file each: 10 files in 3 folders become 4, 3 and
  // 3.
  const std::uint64_t per = folders ? files / folders : files;
  for (std::uint32_t d = 0; d < std::max<std::uint32_t>(folders, 1); ++d) {
    const NodeId dir = folders ? dirs[d] : kRoot;
    const std::uint64_t count = per + (d < (folders ? files % folders : 0) ? 1 : 0);
    for (std::uint64_t k = 0; k < count; ++k, ++f) {
      // Depends on the file's number alone, so the sizes are the same for every --seed.
      const std::uint64_t h = mix64(f * 0x51ED27ull + 3);
      // Picks the size class: 60 in 100 files have 1 to 256 bytes, 35 have 257 to 4096, and 5 have
      // 4097 to 65536. The block counts noted below assume 4096-byte blocks.
      const unsigned r = static_cast<unsigned>(h % 100);
      std::uint64_t size;
      if (r < 60) size = 1 + (h >> 8) % 256;           // inline
      else if (r < 95) size = 257 + (h >> 8) % 3840;   // one block
      else size = 4097 + (h >> 8) % 61440;             // up to 16 blocks
      // The running number f spans all folders, so names are unique in the whole volume.
      std::string name = (f % 16 == 0) ? fmt("quarterly-report-%07llu-final-reviewed.txt", f)
                                       : fmt("f%07llu.dat", f);
      // The overload taking a plain size adds no FileSpec, which saves one per file in a volume of
      // a million.
      v.add_file(dir, std::move(name), size);
    }
  }
  return v;
}

}  // namespace jfs2fix
