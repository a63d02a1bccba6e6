// tamsor: the desktop workbench.
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSettings>

#include "app/main_frame.h"
#include "app/output_wnd.h"
#include "app/splash_dlg.h"
#include "jobs/jobs.h"
#include "widgets/language.h"

int main(int argc, char** argv) {
  using namespace tamsor::gui;
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Local AppWizard-Generated Applications");
  QCoreApplication::setApplicationName("tamsor");
  const QString dir = QCoreApplication::applicationDirPath();

  // The language pack chosen by the setting byte; without it the program ends.
  if (!LoadLanguagePack(dir + "/" + LanguagePackName(ReadLanguageSetting(dir)))) return 1;

  CMainFrame frame(dir);
  std::vector<std::string> errors;
  CSplashDlg splash(frame.Devices(), errors);
  splash.exec();
  for (const std::string& e : errors) QMessageBox::information(nullptr, "Error", QString::fromStdString(e));

  // Image files named on the command line are opened as the open command does.
  if (app.arguments().size() > 1) frame.OpenImages(app.arguments().mid(1));

  frame.CreateDeviceTab();
  frame.show();
  const int rc = app.exec();
  tamsor::WaitForJobs();
  return rc;
}
