#pragma once
// Reading a node's bytes through what its inode describes: inline data, a
// list of data extents, or a tree of extent pages; and the leaf pages of a
// paged directory.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "jfs2/engine.h"

namespace tamsor {

// Reads bytes start .. start+length-1 of the node's data into destination.
// Bytes that no extent covers, and bytes whose read failed, are zero; with
// `unreadable` given, it says how many failed. False only for a directory or
// file whose storage form cannot be read.
bool ReadNodeData(JfsEngine& engine, DeviceAccess& access, uint64_t start, uint8_t* destination, uint64_t length,
                  const FileNode& node, uint64_t* unreadable = nullptr);

// The text a symbolic link points to: its data up to its size or the first
// zero byte, and no longer than a path may be (4096 bytes).
std::string ReadSymlinkTarget(JfsEngine& engine, DeviceAccess& access, const FileNode& node);

// The node's data from `start` on in `count` consecutive pieces of `piece`
// bytes, each handed to take() in order: the bytes a ReadNodeData call per
// piece would give. Data in listed extents are read in one pass over the
// list, so reading page by page costs no more than reading all at once (the
// pages of a damaged inode map listing thousands of extents would otherwise
// each go through the whole list).
void ReadNodeDataInPieces(JfsEngine& engine, DeviceAccess& access, const FileNode& node, uint64_t start,
                          uint64_t piece, uint64_t count, const std::function<void(Bytes piece)>& take);

// The first bytes of a node (at most `requested`, never past its size), read
// with a device opened and closed for the purpose. Nothing when the device
// cannot be opened or the partition is not JFS2.
std::optional<std::vector<uint8_t>> ReadFileHead(JfsEngine& engine, const FileNode& node, uint64_t requested);
// The same from byte `start` of the node on (nothing past its size).
std::optional<std::vector<uint8_t>> ReadFileRange(JfsEngine& engine, const FileNode& node, uint64_t start,
                                                  uint64_t requested);

// Directory pages read ahead of the walks that need them, by block number.
struct PageCache {
  // block -> where its page starts in `bytes`; SIZE_MAX for a page that could not be read
  std::unordered_map<uint64_t, size_t> at;
  std::vector<uint8_t> bytes;
};

// Reads the pages of the directories' trees, level by level (an internal
// page names the pages below it), each level as one plan, and at most
// max_pages pages. Pages that cannot be read are left out: the walk reads
// them itself and reports them. Nothing is logged.
PageCache ReadDirectoryPages(JfsEngine& engine, DeviceAccess& access, std::span<FileNode* const> directories,
                             uint64_t max_pages);

// How many pages a paged directory's own entries name (its first level).
uint64_t FirstLevelPages(const FileNode& directory);

// Calls leaf(page, offset) for every leaf page of a paged directory, each
// once, in sorted-index order however many internal levels name them;
// offset is the page's byte in the aggregate. leaf returns false to stop.
// With `pages_left`, every page read (leaf or internal) takes one from it,
// and the walk stops when none are left. Pages in `cache` are taken from it
// instead of the device. A tree that names a page again (a loop) is said in
// one error line, and a tree deeper than any real one in one.
void ForEachDirectoryLeaf(JfsEngine& engine, DeviceAccess& access, const FileNode& directory,
                          const std::function<bool(Bytes page, uint64_t offset)>& leaf,
                          uint64_t* pages_left = nullptr, const PageCache* cache = nullptr);

// The data extents of a file stored as a tree of pages, in file order, up to
// the first that brings their blocks to max_blocks: a damaged tree naming
// pages all over the device is read no further than its file can reach.
std::vector<Extent> CollectTreeExtents(JfsEngine& engine, DeviceAccess& access, const FileNode& file,
                                       uint64_t max_blocks);

}  // namespace tamsor
