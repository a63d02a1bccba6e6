#include "views/file_head_dlg.h"

#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/format_size.h"
#include "views/hex_edit.h"

namespace tamsor::gui {

CFileHeadDlg::CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent)
    : QDialog(parent), bytes_(std::move(bytes)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromStdString(FormatSize(static_cast<int64_t>(bytes_.size()))), this));
  if (preview) {
    setWindowTitle("File preview");
    const QImage image = QImage::fromData(bytes_.data(), static_cast<int>(bytes_.size()),
                                          extension.isEmpty() ? nullptr : extension.section('.', -1).toLatin1().constData());
    auto* picture = new QLabel(this);
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumSize(400, 300);
    picture->setStyleSheet("background-color: rgb(191,191,191);");
    if (!image.isNull()) picture->setPixmap(QPixmap::fromImage(image));
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(picture);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);
  } else {
    setWindowTitle("Hex view");
    auto* hex = new CHexEdit(this);
    layout->addWidget(hex);
    hex->SetData(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    resize(720, 520);
  }
}

}  // namespace tamsor::gui
