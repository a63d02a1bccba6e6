/*
 * Shows the bytes of a file in one of two layouts, chosen once by the constructor: a preview,
 * which tries a picture first and text second, or hexadecimal pages with paging, jumping and
 * searching. In the hexadecimal layout bytes_ holds one page and page_offset_ its place in the
 * file; LoadPage replaces both together, called directly by the paging buttons and through ShowAt
 * by the other steps. The search reads its own chunks and leaves the page alone until it has a
 * match. The zoom is kept in CPictureArea, whose ScaleChanged signal keeps the size label current.
 */
#include "views/file_head_dlg.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/format_size.h"
#include "core/text.h"
#include "views/hex_edit.h"
#include "views/picture_decoders.h"
#include "widgets/language.h"

namespace tamsor::gui {

namespace {
// The text preview reads this much of a file.
constexpr uint64_t kTextBytes = 1048576;
constexpr double kZoomStep = 1.25;

QString SizeText(uint64_t n) { return QString::fromStdString(FormatSize(static_cast<int64_t>(n))); }

// "4A 46 49 46", "4a464946": the bytes; nothing for anything else.
std::optional<std::vector<uint8_t>> HexBytes(QString text) {
  text.remove(' ');
  // An odd count such as "4A4" leaves half a byte. Empty text is refused too, so an empty
  // hexadecimal search gets a message, while an empty text search does nothing.
  if (text.isEmpty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (qsizetype i = 0; i < text.size(); i += 2) {
    bool ok = false;
    const uint32_t b = text.mid(i, 2).toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(b));
  }
  return bytes;
}
}  // namespace

CPictureArea::CPictureArea(QImage picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
  setMinimumSize(400, 300);
}

// Zoom 1 means the whole picture fits, and fitting never enlarges. A 1600 x 1200 picture in a 400
// x 300 area has a fit of 0.25, so zoom 1.25 draws it at 0.3125. A null picture has width 0 and
// must not reach the division.
double CPictureArea::Scale() const {
  if (picture_.isNull() || width() <= 0 || height() <= 0) return zoom_;
  const double fit = std::min(
      {1.0, static_cast<double>(width()) / picture_.width(), static_cast<double>(height()) / picture_.height()});
  return fit * zoom_;
}

void CPictureArea::SetZoom(double zoom) {
  zoom_ = std::clamp(zoom, 1 / 64.0, 64.0);
  update();
  // Sent even when the zoom is unchanged: BuildPreview uses SetZoom(1) to fill its label for the
  // first time.
  emit ScaleChanged();
}

void CPictureArea::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The fit depends on the widget's size, so the scale can change while zoom_ does not.
  emit ScaleChanged();
}

void CPictureArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  // The pattern brush paints only its lines, so the white fill has to come first. Both show
  // through transparent parts of a picture.
  painter.fillRect(rect(), QBrush(QColor(191, 191, 191), Qt::DiagCrossPattern));
  if (picture_.isNull()) return;
  const double scale = Scale();
  // At least one pixel each way, or a very flat picture would vanish: a height of 1 at scale 0.25
  // rounds to 0.
  const QSize drawn(std::max(1, static_cast<int>(std::lround(picture_.width() * scale))),
                    std::max(1, static_cast<int>(std::lround(picture_.height() * scale))));
  // Smoothing is for shrinking only; enlarged pixels keep their hard edges.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
  painter.drawImage(QRect(PictureOrigin(drawn, size()), drawn), picture_);
}

CFileHeadDlg::CFileHeadDlg(std::vector<uint8_t> bytes, bool preview, const QString& extension, QWidget* parent,
                           const QString& name, uint64_t file_size, PageReader read)
    : QDialog(parent), bytes_(std::move(bytes)), read_(std::move(read)) {
  // The parameter was moved from above, so only bytes_ may be used here. The larger of the two
  // sizes covers a file_size of 0 or one below the bytes in hand.
  const uint64_t whole = std::max<uint64_t>(file_size, bytes_.size());
  QString title = Tr(preview ? 32798 : 32796);
  if (!name.isEmpty()) title += ": " + name;
  // Without a reader the bytes given are all there is to show.
  if (!preview && !read_ && file_size > bytes_.size())
    title += " (" + Tr(10094).arg(SizeText(bytes_.size()), SizeText(file_size)) + ")";
  setWindowTitle(title);
  // Without a reader the size is that of the bytes given, so no offset beyond them is accepted.
  if (preview) BuildPreview(extension, name, whole);
  else BuildHex(read_ ? whole : bytes_.size());
}

void CFileHeadDlg::BuildPreview(const QString& extension, const QString& name, uint64_t whole) {
  auto* layout = new QVBoxLayout(this);
  QImage picture = DecodePicture(bytes_.data(), bytes_.size(), PictureFormatForExtension(extension));
  const TextPreview text =
      picture.isNull() ? DecodeTextPreview(bytes_.data(), bytes_.size(), kTextBytes) : TextPreview{};
  resize(640, 480);
  if (text.encoding != TextEncoding::None) {
    const QString encoding = QString::fromLatin1(TextEncodingName(text.encoding));
    // The label compares the part shown with the whole file: with 2 MiB in hand of a 5 MiB file, 1
    // MiB is shown and the label gives both sizes.
    const uint64_t read = std::min<uint64_t>(bytes_.size(), kTextBytes);
    info_ = new QLabel(
        read < whole ? Tr(kTextHead).arg(encoding, SizeText(read), SizeText(whole)) : Tr(kTextEncoding).arg(encoding),
        this);
    layout->addWidget(info_);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setPlainText(QString::fromUtf8(text.utf8.data(), static_cast<qsizetype>(text.utf8.size())));
    layout->addWidget(text_, 1);
    return;
  }
  layout->addWidget(new QLabel(SizeText(bytes_.size()), this));
  picture_ = new CPictureArea(std::move(picture), this);
  // Neither picture nor text: a red notice names the file, or its extension when there is no name,
  // and no zoom buttons are made.
  if (picture_->Picture().isNull()) {
    notice_ = new QLabel(Tr(10095).arg(name.isEmpty() ? extension : name), this);
    notice_->setStyleSheet("color: rgb(200, 0, 0);");
    layout->addWidget(notice_);
    layout->addWidget(picture_, 1);
    return;
  }
  auto* bar = new QHBoxLayout();
  picture_info_ = new QLabel(this);
  fit = new QPushButton(Tr(kZoomFit), this);
  zoomIn = new QPushButton(Tr(kZoomIn), this);
  zoomOut = new QPushButton(Tr(kZoomOut), this);
  bar->addWidget(picture_info_, 1);
  for (QPushButton* b : {fit, zoomIn, zoomOut}) {
    b->setAutoDefault(false);
    bar->addWidget(b);
  }
  layout->addLayout(bar);
  layout->addWidget(picture_, 1);
  const QSize pixels = picture_->Picture().size();
  // Must be connected before the SetZoom(1) below, whose signal writes the label's first text.
  connect(picture_, &CPictureArea::ScaleChanged, this, [this, pixels] {
    picture_info_->setText(
        Tr(kPictureSize).arg(pixels.width()).arg(pixels.height()).arg(std::lround(picture_->Scale() * 100)));
  });
  connect(fit, &QPushButton::clicked, this, [this] { picture_->SetZoom(1); });
  connect(zoomIn, &QPushButton::clicked, this, [this] { picture_->SetZoom(picture_->Zoom() * kZoomStep); });
  connect(zoomOut, &QPushButton::clicked, this, [this] { picture_->SetZoom(picture_->Zoom() / kZoomStep); });
  picture_->SetZoom(1);
}

void CFileHeadDlg::BuildHex(uint64_t whole) {
  size_ = whole;
  auto* layout = new QVBoxLayout(this);
  auto* paging = new QHBoxLayout();
  previousPage = new QPushButton(Tr(kPreviousPage), this);
  nextPage = new QPushButton(Tr(kNextPage), this);
  offsetField = new QLineEdit(this);
  offsetField->setPlaceholderText("0x...");
  goTo = new QPushButton(Tr(kGoToOffset), this);
  for (QWidget* w : std::initializer_list<QWidget*>{previousPage, nextPage, offsetField, goTo}) paging->addWidget(w);
  layout->addLayout(paging);
  auto* finding = new QHBoxLayout();
  findField = new QLineEdit(this);
  findKind = new QComboBox(this);
  // The order matters: FindNext takes index 1 as hexadecimal bytes and anything else as text.
  findKind->addItems({Tr(kFindText), Tr(kFindHexBytes)});
  find = new QPushButton(Tr(kFindNext), this);
  finding->addWidget(findField, 1);
  finding->addWidget(findKind);
  finding->addWidget(find);
  layout->addLayout(finding);
  hex_ = new CHexEdit(this);
  layout->addWidget(hex_, 1);
  status_ = new QLabel(this);
  layout->addWidget(status_);
  // Enter in a field runs its step; no button is the dialog's default.
  for (QPushButton* b : {previousPage, nextPage, goTo, find}) b->setAutoDefault(false);
  // Stops at 0, since the unsigned subtraction would wrap. The next button needs no such check
  // because LoadPage refuses an offset past the end.
  connect(previousPage, &QPushButton::clicked, this,
          [this] { LoadPage(page_offset_ > kPageBytes ? page_offset_ - kPageBytes : 0); });
  connect(nextPage, &QPushButton::clicked, this, [this] { LoadPage(page_offset_ + kPageBytes); });
  connect(goTo, &QPushButton::clicked, this, &CFileHeadDlg::GoToOffset);
  connect(offsetField, &QLineEdit::returnPressed, this, &CFileHeadDlg::GoToOffset);
  connect(find, &QPushButton::clicked, this, &CFileHeadDlg::FindNext);
  connect(findField, &QLineEdit::returnPressed, this, &CFileHeadDlg::FindNext);
  hex_->SetData(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  ShowRange();
  resize(760, 560);
}

// True when the page at this offset is in bytes_, whether just read or already there. On false the
// old page, its offset and the view are untouched. The first test also keeps size_ - offset from
// wrapping when the last page is cut short.
bool CFileHeadDlg::LoadPage(uint64_t offset) {
  if (offset >= size_) return false;
  if (offset == page_offset_ && !bytes_.empty()) return true;
  if (!read_) return false;
  std::optional<std::vector<uint8_t>> page = read_(offset, std::min(kPageBytes, size_ - offset));
  if (!page) return false;
  bytes_ = std::move(*page);
  page_offset_ = offset;
  hex_->SetData(bytes_.data(), static_cast<uint32_t>(bytes_.size()), page_offset_);
  ShowRange();
  return true;
}

void CFileHeadDlg::ShowRange() {
  // The last offset is inclusive: 100 bytes from offset 0 show as 0 to 99.
  const uint64_t last = bytes_.empty() ? page_offset_ : page_offset_ + bytes_.size() - 1;
  status_->setText(Tr(kBytesShown).arg(page_offset_).arg(last).arg(size_));
  previousPage->setEnabled(page_offset_ > 0);
  nextPage->setEnabled(page_offset_ + bytes_.size() < size_);
}

void CFileHeadDlg::ShowAt(uint64_t offset, uint64_t length) {
  // Pages start at multiples of the page, so that paging on from here meets the same pages.
  if (!hex_ || !LoadPage(offset / kPageBytes * kPageBytes)) return;
  const uint64_t first = offset - page_offset_;
  // A length of 0 still selects one byte, and a match running into the next page is selected only
  // up to the end of this one.
  const uint64_t last = std::min<uint64_t>(first + std::max<uint64_t>(length, 1) - 1, bytes_.size() - 1);
  hex_->SelectRange(static_cast<uint32_t>(first), static_cast<uint32_t>(last));
}

void CFileHeadDlg::GoToOffset() {
  const QString typed = offsetField->text().trimmed();
  bool ok = false;
  // "0x1F" and "31" are the same offset; "1F" without the prefix is refused, as are empty text, a
  // number too large for 64 bits and the file's size itself.
  const uint64_t offset =
      typed.startsWith("0x", Qt::CaseInsensitive) ? typed.mid(2).toULongLong(&ok, 16) : typed.toULongLong(&ok, 10);
  if (!ok || offset >= size_) {
    status_->setText(Tr(kNotAnOffset).arg(typed));
    return;
  }
  ShowAt(offset);
}

void CFileHeadDlg::FindNext() {
  const QString typed = findField->text();
  std::vector<uint8_t> pattern;
  if (findKind->currentIndex() == 1) {
    const auto bytes = HexBytes(typed);
    if (!bytes) {
      status_->setText(Tr(kNotHexBytes).arg(typed));
      return;
    }
    pattern = *bytes;
  } else {
    // The text is not trimmed and is matched byte for byte, so spaces and case count.
    const QByteArray utf8 = typed.toUtf8();
    pattern.assign(utf8.begin(), utf8.end());
  }
  // An empty pattern would match at every position.
  if (pattern.empty()) return;
  // After the selection's first byte, so that the same step finds the next one.
  const int64_t anchor = hex_->Anchor();
  // The anchor counts from the page's start: page offset 1000 and anchor 5 start the search at
  // 1006. With no selection it starts at the page's first byte.
  const uint64_t start = anchor < 0 ? page_offset_ : page_offset_ + static_cast<uint64_t>(anchor) + 1;
  // Pages read one after another, each with the pattern's length less one
  // byte more, so that a match across two pages is found.
  for (uint64_t at = start; at < size_; at += kPageBytes) {
    std::optional<std::vector<uint8_t>> chunk;
    // If pages were 1000 bytes, a 3-byte pattern would read 1002, so a match at 999 to 1001 is
    // found whole. One starting at 1000 does not fit and is left to the next chunk, so no match is
    // met twice.
    const uint64_t want = std::min(kPageBytes + pattern.size() - 1, size_ - at);
    if (read_) chunk = read_(at, want);
    else
      chunk.emplace(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(at + want));
    if (!chunk) break;
    const auto it = std::search(chunk->begin(), chunk->end(), pattern.begin(), pattern.end());
    if (it != chunk->end()) {
      ShowAt(at + static_cast<uint64_t>(it - chunk->begin()), pattern.size());
      return;
    }
    if (chunk->size() < want) break;
  }
  // The search does not wrap round to the beginning, so the message names the offset it started
  // from.
  status_->setText(Tr(kNotFoundAfter).arg(start).arg(typed));
}

// Empty unless the preview could decode neither a picture nor text.
QString CFileHeadDlg::Notice() const { return notice_ ? notice_->text() : QString(); }

}  // namespace tamsor::gui
