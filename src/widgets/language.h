#pragma once
// The user-interface language. One byte of the file "mvcrp.dll" next to the
// program (offset 219) chooses the language pack: 0 (or any other value)
// "TamsorAz.dll", 1 "TamsorAf.dll", 2 "TamsorAe.dll". A pack is our own
// text format: one "number<TAB>text" line per resource the program quotes by
// number (strings, menu and dialog captions, toolbar texts), UTF-8.
#include <QString>
#include <cstdint>
#include <map>
#include <string>

namespace tamsor::gui {

uint8_t ReadLanguageSetting(const QString& program_dir);
bool WriteLanguageSetting(const QString& program_dir, uint8_t value);
QString LanguagePackName(uint8_t setting);

// Every text of a pack file by its number; false when the file cannot be read.
bool ReadLanguagePack(const QString& path, std::map<uint32_t, QString>& texts);

// Loads the pack and makes it the source of every text, the buttons Qt makes
// itself (OK, Cancel, ...) included; a pack in Chinese also makes the
// application's font one that has its characters. False when it cannot be read.
bool LoadLanguagePack(const QString& path);

// A font family on this machine that has the characters of Simplified
// Chinese, loaded from the packaged font files when the font configuration
// does not know one; empty when there is none.
QString CjkFontFamily();

// The partition tab's "Copy to folder..." (a string of our own, in every pack).
constexpr uint32_t kCopyToFolder = 33901;
// A device's container format in its properties ("Format"; of our own too).
constexpr uint32_t kContainerFormat = 33902;
// A JFS volume's family in its properties, AIX or Linux ("JFS family").
constexpr uint32_t kJfsFamily = 33903;
// Deleted files and links in the partition tab (texts of our own): the file
// list's two further columns, the switch that hides deleted entries, the
// Deleted column's marks, and the selected node's properties.
constexpr uint32_t kDeletedColumn = 33904;
constexpr uint32_t kInodeColumn = 33905;
constexpr uint32_t kShowDeletedFiles = 33906;
constexpr uint32_t kDeletedMark = 33907;
constexpr uint32_t kNameOnlyMark = 33908;
constexpr uint32_t kNodeKind = 33909;
constexpr uint32_t kKindFile = 33910;
constexpr uint32_t kKindFolder = 33911;
constexpr uint32_t kKindSymlink = 33912;
constexpr uint32_t kLinkTarget = 33913;
constexpr uint32_t kNotDeleted = 33914;
constexpr uint32_t kDeletedUnlinked = 33915;
constexpr uint32_t kDeletedRemovedName = 33916;
constexpr uint32_t kDeletedNameOnly = 33917;
constexpr uint32_t kNodePath = 33918;
constexpr uint32_t kNodeExtent = 33919;
constexpr uint32_t kExtentPlace = 33920;   // file byte %1 -> volume byte %2, %3 bytes
constexpr uint32_t kInlinePlace = 33921;   // in the inode: volume byte %1, %2 bytes
constexpr uint32_t kMoreRows = 33922;      // ... %1 more
constexpr uint32_t kCouldNotRead = 33923;
// The switch that makes the next analyses read the whole volume for inode
// extents and folder pages that no map lists any more.
constexpr uint32_t kScanWholeVolume = 33924;
// The switch that makes the next analyses read the volume's journal for the
// names of files no folder names and the inodes of removed names; the
// property row that says what of a node came from the journal (%1).
constexpr uint32_t kNamesFromJournal = 10160;
constexpr uint32_t kJournalProperty = 10161;
constexpr uint32_t kJournalGaveName = 10162;
constexpr uint32_t kJournalGaveInode = 10163;
// The timeline of a partition tab (Partition menu): its item and title (%1
// the volume), the two time columns the file list has not, the filter and its
// count (%1 shown of %2), the two saves, a journal event's note (%1 the event,
// or for a rename the path before), the caption without and with the journal
// (%1 its events, %2 where the log is), the refusal while a job runs, and the
// notes of removed and journal-named nodes.
constexpr uint32_t kTimelineMenu = 10164;
constexpr uint32_t kTimelineTitle = 10165;
constexpr uint32_t kTimelineAccessed = 10166;
constexpr uint32_t kTimelineCreated = 10167;
constexpr uint32_t kTimelineFilter = 10168;
constexpr uint32_t kTimelineCount = 10169;
constexpr uint32_t kTimelineSaveBody = 10170;
constexpr uint32_t kTimelineSaveCsv = 10171;
constexpr uint32_t kTimelineJournalEvent = 10172;
constexpr uint32_t kTimelineJournalRenamed = 10173;
constexpr uint32_t kTimelineNoJournal = 10174;
constexpr uint32_t kTimelineWithJournal = 10175;
constexpr uint32_t kTimelineBusy = 10176;
constexpr uint32_t kTimelineDeleted = 10177;
constexpr uint32_t kTimelineNameOnly = 10178;
constexpr uint32_t kTimelineJournalName = 10179;
constexpr uint32_t kTimelineJournalInode = 10180;
// An AIX volume group in the device tree: its row (%1 its id) and kind, its
// PV rows (%1 the PV id) with the disk or "not opened", its LV rows (%1 the
// name); the properties of the group and of an LV's map: each PV (%1 id, %2
// disk), each LP's copies (%1 the copy's place in the order they are tried,
// %2 the PV id, %3 the PP, then "stale" and "read"), the striping (%1 PVs,
// %2 bytes), and the rows left out (%1).
constexpr uint32_t kVolumeGroupItem = 10181;
constexpr uint32_t kVolumeGroupKind = 10182;
constexpr uint32_t kPhysicalVolumeItem = 10183;
constexpr uint32_t kNotOpened = 10184;
constexpr uint32_t kLogicalVolumeItem = 10185;
constexpr uint32_t kLogicalVolumeKind = 10186;
constexpr uint32_t kVolumeGroupProperty = 10187;
constexpr uint32_t kPhysicalVolumeProperty = 10188;
constexpr uint32_t kPhysicalVolumeOn = 10189;
constexpr uint32_t kPhysicalVolumeMissing = 10190;
constexpr uint32_t kLogicalPartitionProperty = 10191;
constexpr uint32_t kLpCopy = 10192;
constexpr uint32_t kLpCopyStale = 10193;
constexpr uint32_t kLpCopyRead = 10194;
constexpr uint32_t kStripingProperty = 10195;
constexpr uint32_t kStriping = 10196;
constexpr uint32_t kLogicalVolumeProperty = 10197;
constexpr uint32_t kMoreLpRows = 10198;

// The deep scan's parameters: the field of the file that receives the sectors.
constexpr uint32_t kSectorFile = 10140;
// "Copy to folder...": the question before a copy into a folder that holds
// an earlier one (%1 the folder, %2 its manifest) and its two answers, and
// the box at the end: done, stopped (%1 why) or cancelled, with the counts
// (%1 files complete, %2 their bytes, %3 partial, %4 already there, %5
// failed, %6 the manifest) and the button that opens the folder.
constexpr uint32_t kEarlierCopy = 10141;
constexpr uint32_t kResumeCopy = 10142;
constexpr uint32_t kOverwriteCopy = 10143;
constexpr uint32_t kCopyTitle = 10144;
constexpr uint32_t kCopyDone = 10145;
constexpr uint32_t kCopyStopped = 10146;
constexpr uint32_t kCopyCancelled = 10147;
constexpr uint32_t kCopyCounts = 10148;
constexpr uint32_t kOpenFolder = 10149;

// A filter run in a partition tab: its count of matches (%1), the button
// that lists them, and that list's title and path column.
constexpr uint32_t kFilesMatch = 10230;
constexpr uint32_t kListMatches = 10231;
constexpr uint32_t kMatchListTitle = 10232;
constexpr uint32_t kMatchPath = 10233;

// The file list's Notes column: what is known of a node besides the marks
// the timeline shares (deleted, name only, from the journal).
constexpr uint32_t kNotesColumn = 10234;
constexpr uint32_t kNoteHardLink = 10235;  // %1 names
constexpr uint32_t kNoteOrphan = 10236;
constexpr uint32_t kNotePartial = 10237;

// The device tab's hashing: its two menu items, and the box at the end: the
// stored hashes matched or not (%1 the device), a stored and a computed hash
// (%1 the algorithm), every byte hashed (%1 the device, %2 its bytes),
// cancelled, and a read that failed (%2 why).
constexpr uint32_t kVerifyHashes = 10238;
constexpr uint32_t kHashDevice = 10239;
constexpr uint32_t kHashesMatch = 10240;
constexpr uint32_t kHashesMismatch = 10241;
constexpr uint32_t kHashStoredComputed = 10242;
constexpr uint32_t kDeviceHashed = 10243;
constexpr uint32_t kHashCancelled = 10244;
constexpr uint32_t kHashFailed = 10245;

// The viewers: the hex view's paging and finding (the range shown, %1 to %2
// of %3; nothing found after byte %1 of %2 the pattern; an offset or hex
// bytes that are none), the picture's zoom and size (%1 x %2 pixels at %3
// percent), and what the text preview read (%1 the encoding, %2 of %3 bytes).
constexpr uint32_t kPreviousPage = 10246;
constexpr uint32_t kNextPage = 10247;
constexpr uint32_t kGoToOffset = 10248;
constexpr uint32_t kFindNext = 10249;
constexpr uint32_t kFindText = 10250;
constexpr uint32_t kFindHexBytes = 10251;
constexpr uint32_t kBytesShown = 10252;
constexpr uint32_t kNotFoundAfter = 10253;
constexpr uint32_t kZoomFit = 10254;
constexpr uint32_t kZoomIn = 10255;
constexpr uint32_t kZoomOut = 10256;
constexpr uint32_t kPictureSize = 10257;
constexpr uint32_t kTextEncoding = 10258;
constexpr uint32_t kTextHead = 10259;
constexpr uint32_t kNotAnOffset = 10260;
constexpr uint32_t kNotHexBytes = 10261;

// The File menu's recent images and array files (%1 an array file's path),
// and the mark of a tab whose analysis was cancelled.
constexpr uint32_t kRecentImages = 10262;
constexpr uint32_t kRecentArray = 10263;
constexpr uint32_t kNoRecentImages = 10264;
constexpr uint32_t kPartialMark = 10265;

// The text of a resource number in the loaded pack ("#number" when it has none).
QString Tr(uint32_t id);

}  // namespace tamsor::gui
