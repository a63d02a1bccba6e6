#include "views/file_head_dlg.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/format_size.h"
#include "views/hex_edit.h"
#include "views/picture_decoders.h"
#include "widgets/language.h"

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

CFileHeadDlg::CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent,
                           const QString& name, uint64_t file_size)
    : QDialog(parent), bytes_(std::move(bytes)) {
  auto size_text = [](uint64_t n) { return QString::fromStdString(FormatSize(static_cast<int64_t>(n))); };
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(size_text(bytes_.size()), this));
  QString title = Tr(preview ? 32798 : 32796);
  if (!name.isEmpty()) title += ": " + name;
  if (preview) {
    picture_ = new CPictureArea(DecodePicture(bytes_.data(), bytes_.size(), PictureFormatForExtension(extension)), this);
    if (picture_->Picture().isNull()) {
      notice_ = new QLabel(Tr(10095).arg(name.isEmpty() ? extension : name), this);
      notice_->setStyleSheet("color: rgb(200, 0, 0);");
      layout->addWidget(notice_);
    }
    layout->addWidget(picture_, 1);
    resize(640, 480);
  } else {
    if (file_size > bytes_.size()) title += " (" + Tr(10094).arg(size_text(bytes_.size()), size_text(file_size)) + ")";
    auto* hex = new CHexEdit(this);
    layout->addWidget(hex);
    hex->SetData(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    resize(720, 520);
  }
  setWindowTitle(title);
}

QString CFileHeadDlg::Notice() const { return notice_ ? notice_->text() : QString(); }

}  // namespace tamsor::gui
