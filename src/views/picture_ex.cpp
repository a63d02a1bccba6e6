/*
 * Decodes a picture into GIF frames or one still image and composes it on an off-screen image that
 * paintEvent copies to the widget. Load comes before Draw, which either paints the still or starts
 * the Play thread. That thread shares the off-screen image with painting under lock_. The stop
 * flags have their own mutex and two condition variables: one cuts a frame's delay short, the
 * other tells Stop that playing has ended.
 */
#include "views/picture_ex.h"

#include <QFile>
#include <QPainter>
#include <QPalette>

#include "views/picture_decoders.h"

namespace tamsor::gui {

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {}

CPictureEx::~CPictureEx() { Unload(); }

int CPictureEx::FrameMilliseconds(int delay) {
  // No graphic-control extension (delay -1) plays like a short delay instead of for ever.
  return static_cast<unsigned>(delay) > 4 && delay > 0 ? delay * 10 : 100;
}

bool CPictureEx::LoadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = f.readAll();
  return Load(std::vector<uint8_t>(data.begin(), data.end()));
}

bool CPictureEx::Load(const std::vector<uint8_t>& bytes) {
  Unload();
  const GifStream gif = SplitGif(bytes);
  QSize size;
  if (gif.isGif && gif.frames.size() > 1) {
    for (const GifFrame& f : gif.frames) {
      QImage image = DecodePicture(f.gif.data(), f.gif.size(), kPictureGif);
      if (image.isNull()) continue;  // a frame the decoder rejects is dropped
      frames_.push_back({image.convertToFormat(QImage::Format_ARGB32), f.left, f.top, f.width, f.height, f.delay,
                         f.disposal});
    }
    if (frames_.empty()) return false;
    // The widget takes the size of the GIF's logical screen, since a frame may cover only part of
    // it.
    size = QSize(gif.width, gif.height);
  } else {
    if (gif.isGif && gif.frames.empty()) return false;
    still_ = DecodePicture(bytes.data(), bytes.size(), kPictureUnknown);
    if (still_.isNull()) return false;
    size = still_.size();
  }
  if (size.isEmpty()) return false;
  setFixedSize(size);
  background_ = palette().color(QPalette::Button);
  screen_ = QImage(size, QImage::Format_ARGB32);
  screen_.fill(palette().color(QPalette::Window));
  return true;
}

bool CPictureEx::Draw() {
  if (screen_.isNull()) return false;
  if (frames_.size() > 1) {
    // Assigning to a std::thread that is still joinable would terminate the program, so the old
    // player is ended first.
    Stop();
    {
      std::lock_guard l(stop_mutex_);
      exit_ = false;
      finished_ = false;
    }
    running_ = true;
    thread_ = std::thread([this] { Play(); });
    return false;
  }
  std::lock_guard l(lock_);
  QPainter p(&screen_);
  p.drawImage(0, 0, still_);
  update();
  return true;
}

// The caller must hold lock_; taking it here would deadlock, as the mutex is not recursive.
void CPictureEx::Fill(const QRect& area) {
  QPainter p(&screen_);
  p.fillRect(area, background_);
}

void CPictureEx::Play() {
  size_t index = 0;
  // Undoes a frame once its delay is over: disposal 2 fills its area with the background, 3 puts
  // back the saved pixels, and other values leave it in place.
  auto dispose = [this](const Frame& f, const QImage& saved) {
    std::lock_guard l(lock_);
    const QRect area(f.left, f.top, f.width, f.height);
    if (f.disposal == 2) Fill(area);
    if (f.disposal == 3 && !saved.isNull()) {
      QPainter p(&screen_);
      // Source mode overwrites the pixels, alpha included, where the default would blend the saved
      // ones over the frame.
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(area.topLeft(), saved);
    }
  };
  dispose(frames_.front(), QImage());
  for (;;) {
    const Frame& f = frames_[index];
    QImage saved;
    {
      std::lock_guard l(lock_);
      // The copy must be taken before the frame is drawn, or there would be nothing to restore.
      if (f.disposal == 3) saved = screen_.copy(f.left, f.top, f.width, f.height);
      QPainter p(&screen_);
      p.drawImage(QPoint(f.left, f.top), f.image);
    }
    // Widgets belong to the GUI thread, so the repaint request is queued to it.
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    {
      std::unique_lock l(stop_mutex_);
      if (exit_) break;
      stop_event_.wait_for(l, std::chrono::milliseconds(FrameMilliseconds(f.delay)), [this] { return exit_; });
      if (exit_) break;
    }
    dispose(f, saved);
    if (++index == frames_.size()) {
      index = 0;
      std::lock_guard l(lock_);
      Fill(screen_.rect());
    }
  }
  running_ = false;
  std::lock_guard l(stop_mutex_);
  finished_ = true;
  finished_event_.notify_all();
}

void CPictureEx::Stop() {
  if (!thread_.joinable()) return;
  std::unique_lock l(stop_mutex_);
  exit_ = true;
  stop_event_.notify_all();
  // A thread that does not end within 5 seconds is no longer waited for.
  if (finished_event_.wait_for(l, std::chrono::seconds(5), [this] { return finished_; })) {
    l.unlock();
    thread_.join();
  } else {
    l.unlock();
    thread_.detach();
  }
  exit_ = false;
}

void CPictureEx::Unload() {
  // Play reads frames_ without a lock, so the player is stopped before they are cleared.
  Stop();
  frames_.clear();
  still_ = QImage();
  std::lock_guard l(lock_);
  screen_ = QImage();
  background_ = Qt::white;
}

QImage CPictureEx::Snapshot() {
  std::lock_guard l(lock_);
  // A deep copy, so later drawing by the thread does not reach the caller's image.
  return screen_.copy();
}

void CPictureEx::paintEvent(QPaintEvent*) {
  std::lock_guard l(lock_);
  if (screen_.isNull()) return;
  QPainter p(this);
  p.drawImage(0, 0, screen_);
}

}  // namespace tamsor::gui
