#include "views/file_head_dlg.h"

#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/format_size.h"
#include "core/hex_rows.h"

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
    auto* text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(QString::fromStdString(FormatHexRows(bytes_.data(), bytes_.size())));
    layout->addWidget(text);
    resize(720, 520);
  }
}

}  // namespace tamsor::gui
