#include "views/file_head_dlg.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/format_size.h"
#include "views/hex_edit.h"
#include "views/picture_decoders.h"

namespace tamsor::gui {

CPictureArea::CPictureArea(QImage picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
  setMinimumSize(400, 300);
}

void CPictureArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.fillRect(rect(), QBrush(QColor(191, 191, 191), Qt::DiagCrossPattern));
  if (!picture_.isNull()) painter.drawImage(PictureOrigin(picture_.size(), size()), picture_);
}

CFileHeadDlg::CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent)
    : QDialog(parent), bytes_(std::move(bytes)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(FormatSize(static_cast<int64_t>(bytes_.size()))), this));
  if (preview) {
    setWindowTitle("File preview");
    picture_ = new CPictureArea(DecodePicture(bytes_.data(), bytes_.size(), PictureFormatForExtension(extension)), this);
    layout->addWidget(picture_, 1);
    resize(640, 480);
  } else {
    setWindowTitle("Hex view");
    auto* hex = new CHexEdit(this);
    layout->addWidget(hex);
    hex->SetData(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    resize(720, 520);
  }
}

}  // namespace tamsor::gui
