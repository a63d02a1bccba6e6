#pragma once
// The save dialogs' last check: a path that names what is being examined (a
// device, an image or member being read, a file through a link to one) is
// refused with a message box, as the command line refuses it.
#include <QString>

class QWidget;

namespace tamsor::gui {

// True (after telling the user why) when nothing may be written at `path`.
// The dialogs have asked before replacing an existing file.
bool RefuseOutput(QWidget* parent, const QString& path);

}  // namespace tamsor::gui
