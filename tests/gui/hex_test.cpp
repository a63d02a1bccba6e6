// The hex viewer's layout, hit testing, selection, scrolling and copy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include "core/log.h"
#include "gui/gui_support.h"
#include "storage/device.h"
#include "support/fixtures.h"
#include "views/device_view_dlg.h"
#include "views/file_head_dlg.h"
#include "views/hex_edit.h"

namespace tamsor::gui {
namespace {

struct Hex {
  std::vector<uint8_t> bytes;
  CHexEdit edit;
  explicit Hex(size_t n, int height = 400) : bytes(n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
    edit.resize(700, height);
    edit.show();
    edit.SetData(bytes.data(), static_cast<uint32_t>(n));
  }
  QPoint Cell(int cell, int line) const {
    return {cell * edit.CharWidth() + edit.CharWidth() / 2, line * edit.LineHeight() + edit.LineHeight() / 2};
  }
  void Click(QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent press(QEvent::MouseButtonPress, at, edit.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(edit.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, edit.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, mods);
    QApplication::sendEvent(edit.viewport(), &release);
  }
};

TEST(HexEdit, RowsAndBlocks) {
  Hex five(5);
  EXPECT_EQ(five.edit.RowText(0), QString("00000000 00 01 02 03 04 ") + QString(33, ' ') + ".....");
  EXPECT_TRUE(five.edit.RowText(1).isEmpty());
  five.edit.LineDown();
  EXPECT_EQ(five.edit.Top(), 0u);  // nothing to scroll

  Hex block(512, 2000);
  EXPECT_EQ(block.edit.RowText(31).left(8), "000001F0");
  EXPECT_TRUE(block.edit.RowText(32).isEmpty());
  EXPECT_EQ(block.edit.RowText(4).right(16), "@ABCDEFGHIJKLMNO");
  EXPECT_EQ(block.edit.RowText(7).right(1), ".");  // 0x7F
}

TEST(HexEdit, HitTestAndSelection) {
  Hex h(4096, 1200);
  // Byte 0x41's high digit: row 4, cell 9 + 3 x 1.
  auto hit = h.edit.HitTest(h.Cell(12, 4));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->position, 0x41u);
  EXPECT_EQ(hit->place, CHexEdit::Place::High);
  // The blank after a byte's digits goes to the next byte's high digit.
  hit = h.edit.HitTest(h.Cell(14, 4));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->position, 0x42u);
  EXPECT_EQ(hit->place, CHexEdit::Place::High);
  // The address column gives the row's first byte.
  hit = h.edit.HitTest(h.Cell(3, 2));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->position, 0x20u);
  EXPECT_EQ(hit->place, CHexEdit::Place::Address);
  EXPECT_EQ(hit->cell, 0);
  // ASCII column; right of it and the separator line after 512 bytes: nothing.
  hit = h.edit.HitTest(h.Cell(57 + 15, 0));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->position, 15u);
  EXPECT_EQ(hit->place, CHexEdit::Place::Ascii);
  EXPECT_FALSE(h.edit.HitTest(h.Cell(80, 0)));
  EXPECT_FALSE(h.edit.HitTest(h.Cell(12, 32)));  // the ruled blank line
  hit = h.edit.HitTest(h.Cell(12, 33));          // the row after it
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->position, 512u + 1);

  // Shift-click without an anchor sets only the end: nothing is selected.
  h.Click(h.Cell(12, 1), Qt::ShiftModifier);
  EXPECT_EQ(h.edit.Anchor(), -1);
  EXPECT_EQ(h.edit.SelectionEnd(), 0x11);
  EXPECT_TRUE(h.edit.SelectedBytes().isEmpty());
  h.Click(h.Cell(12, 0));                      // byte 1
  h.Click(h.Cell(57 + 3, 0), Qt::ShiftModifier);  // to byte 3, in the ASCII column
  EXPECT_EQ(h.edit.SelectedBytes(), QByteArray("\x01\x02\x03", 3));
  EXPECT_EQ(h.edit.SelectedText(), "...");
  h.Click(h.Cell(12, 4));
  h.Click(h.Cell(18, 4), Qt::ShiftModifier);
  EXPECT_EQ(h.edit.SelectedText(), "41 42 43 ");
  h.edit.Copy();
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->data("BinaryData"), QByteArray("ABC"));
  EXPECT_EQ(mime->text(), "41 42 43 ");
  h.edit.SelectAll();
  EXPECT_EQ(h.edit.SelectedBytes().size(), 4096);
}

TEST(HexEdit, Scrolling) {
  Hex h(4096, 200);
  const int page = h.edit.LinesPerPage();
  ASSERT_GT(page, 0);
  h.edit.LineUp();
  EXPECT_EQ(h.edit.Top(), 0u);
  h.edit.LineDown();
  EXPECT_EQ(h.edit.Top(), 16u);
  h.edit.PageDown();
  EXPECT_EQ(h.edit.Top(), 16u + 16u * page);
  h.edit.PageUp();
  h.edit.PageUp();
  EXPECT_EQ(h.edit.Top(), 0u);
  // The thumb at its end may show blank rows below the last one; line down stops at maxTop.
  h.edit.ThumbTrack(4096 / 16);
  EXPECT_EQ(h.edit.Top(), 4096u);
  h.edit.ThumbTrack(0);
  for (int i = 0; i < 1000; ++i) h.edit.LineDown();
  EXPECT_EQ(h.edit.Top(), h.edit.MaxTop());
  // Dragging above the window scrolls one line per movement and extends the selection upwards.
  h.edit.ThumbTrack(10);
  h.Click(h.Cell(12, 2));
  const int64_t anchor = h.edit.Anchor();
  QMouseEvent move(QEvent::MouseMove, QPoint(12 * h.edit.CharWidth(), -5), QPoint(), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(h.edit.viewport(), &move);
  EXPECT_EQ(h.edit.Top(), 9u * 16);
  EXPECT_LT(h.edit.SelectionEnd(), anchor);
}

TEST(DeviceView, LoadsFromTheTypedSector) {
  test::TempDir dir;
  std::vector<uint8_t> bytes(4 << 20);
  for (size_t i = 0; i < bytes.size(); i += 512) bytes[i] = static_cast<uint8_t>(i / 512);
  test::WriteAt(dir.File("d.img"), 0, bytes);
  DeviceRecord d;
  d.Kind = DeviceKind::ImageFile;
  d.Path = d.DisplayName = dir.File("d.img");
  CollectingLogSink log;
  CDeviceViewDlg view(d, 1 << 20, &log, nullptr);
  // Sector 0 of the partition at 1 MiB: byte 0 of the window is device byte 1 MiB.
  EXPECT_EQ(view.Hex()->RowText(0).mid(9, 2), QString("%1").arg((1 << 20) / 512 % 256, 2, 16, QChar('0')).toUpper());
  EXPECT_EQ(view.Hex()->RowText(0).left(9), "00100000 ");  // the address on the device
  view.Load(4096);  // from byte 1 MiB + 2 MiB
  EXPECT_EQ(view.Hex()->RowText(0).mid(9, 2), QString("%1").arg((3 << 20) / 512 % 256, 2, 16, QChar('0')).toUpper());
  EXPECT_EQ(view.Hex()->RowText(1).left(9), "00300010 ");
  EXPECT_EQ(view.findChild<QLineEdit*>()->text(), "4096");  // the sector the rows start at
  EXPECT_EQ(view.Hex()->Length(), 2097152u);
  view.resize(760, 520);
  guitest::Screenshot(view, "device-view");
  d.Path = dir.File("gone.img");  // a device that cannot be opened leaves the view as it was
  view.Load(0);
  EXPECT_EQ(log.lines.back().message, LogLeadIn(10074) + ":" + d.DisplayName);
  EXPECT_EQ(view.Hex()->Length(), 2097152u);
}

// Past 4 GiB the addresses take the digits they need, and the columns
// after them move over: a click on a byte's digits still finds that byte.
TEST(DeviceView, AddressesPastFourGibibytesKeepTheirColumns) {
  test::TempDir dir;
  const uint64_t at = (uint64_t{5} << 30);
  test::MakeSparseFile(dir.File("big.img"), at + (4 << 20));
  test::WriteAt(dir.File("big.img"), at, {0xAB, 0xCD});
  DeviceRecord d;
  d.Kind = DeviceKind::ImageFile;
  d.Path = d.DisplayName = dir.File("big.img");
  d.Size = at + (4 << 20);
  CollectingLogSink log;
  CDeviceViewDlg view(d, 0, &log, nullptr);
  view.show();
  // The sector typed into the field and loaded with the button, as a user does.
  auto* field = view.findChild<QLineEdit*>();
  field->selectAll();
  guitest::PressKey(field, Qt::Key_Delete);
  for (const QChar k : QString::number(at / 512)) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (k.unicode() - '0'), Qt::NoModifier, QString(k));
    QApplication::sendEvent(field, &press);
  }
  auto* load = view.findChild<QPushButton*>();
  guitest::Click(load, load->rect().center());
  CHexEdit* hex = view.Hex();
  EXPECT_EQ(hex->RowText(0).left(13), "140000000 AB ");
  const int cw = hex->CharWidth(), y = hex->LineHeight() / 2;
  const auto second = hex->HitTest(QPoint(cw * (10 + 3) + cw / 2, y));  // the second byte's high digit
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->position, 1u);
  EXPECT_EQ(second->place, CHexEdit::Place::High);
  const auto address = hex->HitTest(QPoint(cw * 8 + cw / 2, y));  // the ninth address digit
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->place, CHexEdit::Place::Address);
}

// A sector typed past the device's end is refused as hexdump --sector
// refuses it: a message names the last sector, the field then holds it, and
// the view keeps what it showed instead of a pane of zeros. Loading the
// offered sector shows it.
TEST(DeviceView, ASectorPastTheEndIsRefusedAndTheLastOneOffered) {
  test::TempDir dir;
  std::vector<uint8_t> bytes(4 << 20);
  for (size_t i = 0; i < bytes.size(); i += 512) bytes[i] = static_cast<uint8_t>(0x80 | i / 512 % 128);
  test::WriteAt(dir.File("d.img"), 0, bytes);
  DeviceRecord d;
  d.Kind = DeviceKind::ImageFile;
  d.Path = d.DisplayName = dir.File("d.img");
  d.Size = bytes.size();
  CollectingLogSink log;
  CDeviceViewDlg view(d, 1 << 20, &log, nullptr);  // a volume at 1 MiB: its last sector is 6143
  view.show();
  const QString first_row = view.Hex()->RowText(0);
  auto* field = view.findChild<QLineEdit*>();
  auto* load = view.findChild<QPushButton*>();
  const QString device = QString::fromStdString(d.DisplayName);
  const struct {
    const char* typed;
    QString says;
  } cases[] = {
      {"6144", "Sector 6144: past the end of " + device + " (4194304 bytes): the last sector is 6143"},
      {"99999999999999999999", "Sector 9999999999999999999: past the end of " + device +
                                   " (4194304 bytes): the last sector is 6143"},
  };
  for (const auto& c : cases) {
    field->selectAll();
    guitest::PressKey(field, Qt::Key_Delete);
    for (const char* k = c.typed; *k != '\0'; ++k) {  // each digit as the keyboard sends it
      QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (*k - '0'), Qt::NoModifier, QString(QChar(*k)));
      QApplication::sendEvent(field, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_0 + (*k - '0'), Qt::NoModifier, QString(QChar(*k)));
      QApplication::sendEvent(field, &release);
    }
    ASSERT_EQ(field->text(), QString(c.typed));
    QString said;
    QTimer::singleShot(0, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        said = box->text();
        box->accept();
      }
    });
    guitest::Click(load, load->rect().center());
    EXPECT_EQ(said, c.says) << c.typed;
    EXPECT_EQ(field->text(), QString("6143")) << c.typed;
    EXPECT_EQ(view.Hex()->RowText(0), first_row) << c.typed;
  }
  EXPECT_TRUE(log.lines.empty());

  // The offered sector loads: its first byte, then zeros past the device's end.
  bool asked = false;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      asked = true;
      box->accept();
    }
  });
  guitest::Click(load, load->rect().center());
  EXPECT_FALSE(asked);
  EXPECT_EQ(view.Hex()->RowText(0).mid(9, 2),
            QString("%1").arg(0x80 | ((1 << 20) / 512 + 6143) % 128, 2, 16, QChar('0')).toUpper());
  EXPECT_EQ(view.Hex()->RowText(32).mid(9, 2), QString("00"));  // byte 512: past the end
}

}  // namespace
}  // namespace tamsor::gui

#include "views/scan_map.h"

namespace tamsor::gui {
namespace {

TEST(ScanMap, CellsStatesScrollingAndDoubleClick) {
  constexpr uint64_t kCellBytes = 100ull << 20;
  auto range = [](uint32_t cells) { return ScanMapRange{cells, 0, kCellBytes, cells * kCellBytes, false}; };
  CScanDlg dialog;
  dialog.resize(600, 400);
  CDeviceScanCtrl* map = dialog.Map();
  map->resize(23 * 16 + map->ScrollBar()->sizeHint().width(), 300);
  ASSERT_EQ(map->CellsPerRow(), 23);
  dialog.Start(range(2500));
  EXPECT_EQ(map->Total(), 2500u);
  EXPECT_EQ(map->ScrollBar()->maximum(), 108);
  EXPECT_EQ(map->ImageOf(0), CDeviceScanCtrl::kNotScanned);
  dialog.Step(0);
  dialog.Step(7);
  EXPECT_EQ(map->Current(), 1);
  EXPECT_EQ(map->ImageOf(1), CDeviceScanCtrl::kCurrent);
  EXPECT_EQ(map->ImageOf(0), CDeviceScanCtrl::kNothingFound);
  EXPECT_EQ(map->ImageOf(2), CDeviceScanCtrl::kNotScanned);  // not read yet: apart from nothing found
  EXPECT_EQ(map->ImageOf(2500), CDeviceScanCtrl::kOutside);
  dialog.Step(0);
  EXPECT_EQ(map->ImageOf(1), CDeviceScanCtrl::kFound);  // no longer current
  map->Report(1, false);                                // a second report keeps the first state
  map->Report(2, false);
  EXPECT_EQ(map->ImageOf(1), CDeviceScanCtrl::kFound);
  dialog.End();
  EXPECT_EQ(map->Current(), -1);
  EXPECT_EQ(map->ImageOf(2), CDeviceScanCtrl::kNothingFound);

  map->LineUp();
  EXPECT_EQ(map->FirstVisible(), 0);
  for (int i = 0; i < 200; ++i) map->LineDown();  // past the range: the view keeps moving
  EXPECT_EQ(map->FirstVisible(), 200 * 23);
  for (int i = 0; i < 300; ++i) map->LineUp();
  EXPECT_EQ(map->CellAt(QPoint(2 * 16 + 5, 16 + 5)), 25);  // third cell of the second row

  dialog.Start(range(0));  // an empty range: no cells, yet reports still fill 0, 1, ...
  EXPECT_EQ(map->Total(), 0u);
  EXPECT_EQ(map->Current(), -1);
  dialog.Step(1);
  EXPECT_EQ(map->Current(), 0);

  dialog.Start(range(2500));
  for (int i = 0; i < 60; ++i) dialog.Step(i % 7 == 3 ? 1 : 0);
  guitest::Screenshot(dialog, "scan-map");
}

// The preview decodes by the extension's format, centres the picture on the
// hatched background and shows only the background when decoding fails.
TEST(FilePreview, ChoosesTheDecoderByExtensionAndCentres) {
  QImage red(16, 16, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  const std::vector<uint8_t> bytes(png.begin(), png.end());

  struct Case {
    const char* extension;
    bool shown;
  } cases[] = {{"png", true}, {"b.png", true}, {"PNG", true}, {"jpg", false}, {"", true}, {"bmp", false}};
  // "PNG" and "" are unknown extensions: every decoder is tried in turn.
  for (const Case& c : cases) {
    CFileHeadDlg dialog(bytes, true, c.extension, nullptr);
    ASSERT_NE(dialog.PictureArea(), nullptr);
    EXPECT_EQ(!dialog.PictureArea()->Picture().isNull(), c.shown) << c.extension;
  }

  CFileHeadDlg dialog(bytes, true, "png", nullptr);
  dialog.resize(400, 300);
  guitest::Screenshot(dialog, "preview");
  CFileHeadDlg hex(bytes, false, "png", nullptr);
  hex.resize(700, 400);
  guitest::Screenshot(hex, "hex-view");
  CPictureArea standalone(dialog.PictureArea()->Picture(), nullptr);
  CPictureArea* area = &standalone;
  area->resize(400, 300);
  const QImage shot = area->grab().toImage();
  EXPECT_EQ(shot.pixelColor(192, 142), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(207, 157), QColor(255, 0, 0));
  EXPECT_NE(shot.pixelColor(191, 141), QColor(255, 0, 0));
  EXPECT_NE(shot.pixelColor(208, 158), QColor(255, 0, 0));
  // Smaller than the picture: scaled down to fit, whole and centred (16 x 16 drawn 8 x 8 from x 1).
  area->setMinimumSize(0, 0);
  area->resize(10, 8);
  EXPECT_DOUBLE_EQ(area->Scale(), 0.5);
  const QImage small = area->grab().toImage();
  EXPECT_EQ(small.pixelColor(5, 4), QColor(255, 0, 0));
  EXPECT_NE(small.pixelColor(0, 4), QColor(255, 0, 0));
  // Zoomed in twice from there: larger than the area, drawn from its top-left corner and cut off.
  area->SetZoom(4);
  EXPECT_DOUBLE_EQ(area->Scale(), 2);
  EXPECT_EQ(area->grab().toImage().pixelColor(0, 0), QColor(255, 0, 0));

  // Text under a picture's extension is shown as the text it is; bytes that are neither leave the background.
  const std::string text = "not a picture at all";
  CFileHeadDlg words(std::vector<uint8_t>(text.begin(), text.end()), true, "bmp", nullptr);
  EXPECT_EQ(words.PictureArea(), nullptr);
  ASSERT_NE(words.TextView(), nullptr);
  EXPECT_EQ(words.TextView()->toPlainText(), "not a picture at all");
  const std::vector<uint8_t> binary = {0x42, 0x4D, 0, 1, 2, 0, 0xFF, 0x10};
  CFileHeadDlg garbage(binary, true, "bmp", nullptr);
  ASSERT_NE(garbage.PictureArea(), nullptr);
  EXPECT_TRUE(garbage.PictureArea()->Picture().isNull());
}

}  // namespace
}  // namespace tamsor::gui
