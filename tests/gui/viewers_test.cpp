// The viewers as a user works them: the hex view pages through a whole file,
// goes to an offset and finds text or bytes anywhere in it, even across two
// pages; the preview shows text in the encoding it finds and pictures scaled
// to fit with their size in pixels and zoom buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "app/right_view.h"
#include "gui/gui_support.h"
#include "jfs2_builder.h"
#include "pictures.h"
#include "support/fixtures.h"
#include "views/file_head_dlg.h"
#include "views/hex_edit.h"
#include "widgets/language.h"

namespace tamsor::gui {
namespace {

constexpr uint64_t kPage = CFileHeadDlg::kPageBytes;
constexpr uint64_t kNeedle = 3 * 1048576 + 100;

std::vector<uint8_t> BigFile() {
  std::vector<uint8_t> bytes(5 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
  const std::string needle = "NEEDLE-42";
  std::copy(needle.begin(), needle.end(), bytes.begin() + kNeedle);
  const uint8_t across[] = {0xCA, 0xFE, 0xBA, 0xBE};  // two bytes on each side of the first page's end
  std::copy(std::begin(across), std::end(across), bytes.begin() + (kPage - 2));
  return bytes;
}

void Click(QWidget* w) { guitest::Click(w, w->rect().center()); }

class Viewers : public ::testing::Test {
 protected:
  void SetUp() override {
    jfs2fix::Volume v;
    const auto files = v.add_dir(jfs2fix::kRoot, "files");
    auto add = [&](const char* name, std::vector<uint8_t> bytes) {
      jfs2fix::FileSpec content;
      content.bytes = std::move(bytes);
      v.add_file(files, name, content);
    };
    add("big.bin", BigFile());
    add("utf16.txt", {0xFF, 0xFE, 'h', 0, 0xE9, 0, '!', 0});
    add("latin1.txt", {'c', 'a', 'f', 0xE9});
    add("utf8.txt", {'g', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e'});
    add("photo.png", jfs2fix::make_png(700, 500, 5));  // whole within the 2 MiB the preview reads
    v.write(image);
    tree = guitest::OpenFirstVolumeTab(frame, image);
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* root = tree->GetRootItem()->child(1);
    guitest::Click(tree->viewport(), tree->visualItemRect(root).center());
    list = tree->RightView()->List();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    guitest::DoubleClick(list->viewport(), list->visualItemRect(list->topLevelItem(0)).center());
    ASSERT_EQ(list->topLevelItemCount(), 5);
  }

  // Right-clicks the file's row, chooses the command, and returns the viewer that opens.
  CFileHeadDlg* Open(const QString& file, uint32_t command) {
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == file) row = list->topLevelItem(i);
    if (row == nullptr || !guitest::RightClickAndChoose(list, list->visualItemRect(row).center(), Tr(command)))
      return nullptr;
    guitest::PumpUntilIdle();
    CFileHeadDlg* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<CFileHeadDlg*>(w); d && d->isVisible() && d->windowTitle().endsWith(": " + file))
        found = d;
    return found;
  }

  test::TempDir dir;
  const std::string image = dir.File("viewers.img");
  CMainFrame frame{QString(TAMSOR_BIN_DIR)};
  CTamsorLeftTreeCtrl* tree = nullptr;
  CTamsorRightListCtrl* list = nullptr;
};

TEST_F(Viewers, TheHexViewPagesThroughTheWholeFileGoesToAnOffsetAndFinds) {
  QPointer<CFileHeadDlg> hex = Open("big.bin", 32796);
  ASSERT_NE(hex, nullptr);
  const std::vector<uint8_t> big = BigFile();
  EXPECT_EQ(hex->Status(), Tr(kBytesShown).arg(0).arg(kPage - 1).arg(big.size()));
  EXPECT_EQ(hex->Status(), "Bytes 0 to 2097151 of 5242880");
  EXPECT_FALSE(hex->previousPage->isEnabled());

  Click(hex->nextPage);
  EXPECT_EQ(hex->PageOffset(), kPage);
  EXPECT_TRUE(hex->Hex()->RowText(0).startsWith("00200000 ")) << hex->Hex()->RowText(0).toStdString();
  EXPECT_EQ(hex->Hex()->RowText(0).mid(9, 5),
            QString("%1 %2").arg(big[kPage], 2, 16, QChar('0')).arg(big[kPage + 1], 2, 16, QChar('0')).toUpper());
  Click(hex->nextPage);
  EXPECT_EQ(hex->Status(), "Bytes 4194304 to 5242879 of 5242880");  // the last page, shorter
  EXPECT_FALSE(hex->nextPage->isEnabled());
  Click(hex->previousPage);
  EXPECT_EQ(hex->PageOffset(), kPage);

  // An offset typed in hex: its page, with that byte selected.
  Click(hex->offsetField);
  guitest::TypeText(hex->offsetField, "0x10");
  Click(hex->goTo);
  EXPECT_EQ(hex->PageOffset(), 0u);
  EXPECT_EQ(hex->Hex()->Anchor(), 16);
  guitest::TypeText(hex->offsetField, "5242880");  // one past the end
  QTest::keyClick(hex->offsetField, Qt::Key_Return);
  EXPECT_EQ(hex->Status(), Tr(kNotAnOffset).arg("5242880"));
  EXPECT_EQ(hex->PageOffset(), 0u);

  // Text found on a later page.
  Click(hex->findField);
  guitest::TypeText(hex->findField, "NEEDLE-42");
  Click(hex->find);
  EXPECT_EQ(hex->PageOffset(), kPage);
  EXPECT_EQ(static_cast<uint64_t>(hex->Hex()->Anchor()) + hex->PageOffset(), kNeedle);
  EXPECT_EQ(hex->Hex()->SelectedBytes(), QByteArray("NEEDLE-42"));
  guitest::Screenshot(*hex, "hex-view-found");
  Click(hex->find);  // no second one
  EXPECT_EQ(hex->Status(), Tr(kNotFoundAfter).arg(kNeedle + 1).arg("NEEDLE-42"));

  // Bytes that straddle two pages, found from the start.
  guitest::TypeText(hex->offsetField, "0");
  Click(hex->goTo);
  hex->findKind->setFocus();
  QTest::keyClick(hex->findKind, Qt::Key_Down);
  ASSERT_EQ(hex->findKind->currentIndex(), 1);
  guitest::TypeText(hex->findField, "ca fe ba be");
  QTest::keyClick(hex->findField, Qt::Key_Return);
  EXPECT_EQ(hex->PageOffset(), 0u);
  EXPECT_EQ(hex->Hex()->Anchor(), static_cast<int64_t>(kPage - 2));
  EXPECT_EQ(hex->Hex()->SelectedBytes(), QByteArray("\xCA\xFE"));  // the bytes on this page
  guitest::TypeText(hex->findField, "cafe zz");
  Click(hex->find);
  EXPECT_EQ(hex->Status(), Tr(kNotHexBytes).arg("cafe zz"));

  // A new analysis closes the viewer: the nodes it reads are gone.
  ASSERT_TRUE(guitest::ChooseFromMenuBar(frame, Tr(134), Tr(32850)));  // Partition > analyse again
  guitest::PumpUntilIdle();
  EXPECT_TRUE(hex.isNull() || !hex->isVisible());
}

TEST_F(Viewers, ThePreviewShowsTextInItsEncodingAndPicturesScaledToFitWithZoom) {
  const struct {
    const char* file;
    const char* text;
    const char* encoding;
  } texts[] = {{"utf16.txt", "h\xC3\xA9!", "UTF-16LE"},
               {"latin1.txt", "caf\xC3\xA9", "Latin-1"},
               {"utf8.txt", "gr\xC3\xBC\xC3\x9F\x65", "UTF-8"}};
  for (const auto& t : texts) {
    CFileHeadDlg* preview = Open(t.file, 32798);
    ASSERT_NE(preview, nullptr) << t.file;
    ASSERT_NE(preview->TextView(), nullptr) << t.file;
    EXPECT_EQ(preview->TextView()->toPlainText(), QString::fromUtf8(t.text)) << t.file;
    EXPECT_EQ(preview->TextInfo(), Tr(kTextEncoding).arg(t.encoding)) << t.file;
    EXPECT_EQ(preview->PictureArea(), nullptr);
    if (std::string(t.file) == "latin1.txt") guitest::Screenshot(*preview, "preview-text");
    preview->close();
  }

  CFileHeadDlg* picture = Open("photo.png", 32798);
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(picture->PictureArea(), nullptr);
  CPictureArea* area = picture->PictureArea();
  ASSERT_FALSE(area->Picture().isNull());
  ASSERT_TRUE(picture->zoomIn && picture->zoomOut && picture->fit);
  QApplication::processEvents();
  // 700 x 500 in a smaller area: scaled down to fit it whole.
  const double fitted = area->Scale();
  EXPECT_LT(fitted, 1.0);
  EXPECT_LE(700 * fitted, area->width() + 1);
  EXPECT_LE(500 * fitted, area->height() + 1);
  auto percent = [&] { return QString::number(std::lround(area->Scale() * 100)); };
  EXPECT_EQ(picture->PictureInfo(), "700 x 500 pixels, " + percent() + "%");
  guitest::Screenshot(*picture, "preview-picture-fitted");
  Click(picture->zoomIn);
  EXPECT_DOUBLE_EQ(area->Scale(), fitted * 1.25);
  EXPECT_EQ(picture->PictureInfo(), "700 x 500 pixels, " + percent() + "%");
  Click(picture->zoomOut);
  Click(picture->zoomOut);
  EXPECT_DOUBLE_EQ(area->Scale(), fitted / 1.25);
  Click(picture->fit);
  EXPECT_DOUBLE_EQ(area->Scale(), fitted);
  picture->close();
}

}  // namespace
}  // namespace tamsor::gui
