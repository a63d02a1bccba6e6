#pragma once
// CPictureEx: a picture that animates when it is a GIF of several frames.
// The frames are split and decoded once; a thread of the control's own plays
// them into an off-screen image with their delays and disposal methods, and
// painting copies that image to the screen.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "views/gif_frames.h"

namespace tamsor::gui {

class CPictureEx : public QWidget {
  Q_OBJECT
 public:
  explicit CPictureEx(QWidget* parent = nullptr);
  ~CPictureEx() override;

  // A GIF is split into frames; anything else loads as one still picture.
  bool Load(const std::vector<uint8_t>& bytes);
  bool LoadFile(const QString& path);
  // Starts playing (several frames) or draws the still picture; false when
  // a thread was started or nothing could be drawn.
  bool Draw();
  // Asks the thread to stop and waits for it, at most 5 seconds.
  void Stop();
  void Unload();

  bool Playing() const { return running_; }
  size_t FrameCount() const { return frames_.size(); }
  QImage Snapshot();  // the off-screen picture as it is now

  // How long a frame stays: its delay in hundredths when above 4, else 100 ms.
  static int FrameMilliseconds(int delay);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  struct Frame {
    QImage image;
    int left, top, width, height, delay, disposal;
  };
  void Play();
  void Fill(const QRect& area);

  std::vector<Frame> frames_;
  QImage still_;
  QImage screen_;
  QColor background_ = Qt::white;
  std::mutex lock_;  // the off-screen picture, between the thread and painting
  std::mutex stop_mutex_;
  std::condition_variable stop_event_;
  bool exit_ = false;
  std::atomic<bool> running_{false};
  bool finished_ = true;
  std::condition_variable finished_event_;
  std::thread thread_;
};

}  // namespace tamsor::gui
