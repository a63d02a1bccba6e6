/*
 * Keeps the process's one table of user-interface texts, keyed by number, which Tr reads. The path
 * runs from the setting byte to a pack name, then through LoadLanguagePack, which parses the file
 * and swaps the table in whole. The same load feeds the parts that cannot call Tr: Qt's own
 * buttons, the application font and the engine's log lead-ins. The table has no lock, so a load
 * must not overlap with lookups on another thread.
 */
#include "widgets/language.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTextStream>
#include <QTranslator>

#include "core/log.h"

namespace tamsor::gui {

namespace {
constexpr qint64 kSettingOffset = 219;
// Built at the first call, so it is there whatever the order in which static objects are
// initialised.
std::map<uint32_t, QString>& Texts() {
  static std::map<uint32_t, QString> texts;
  return texts;
}

// The buttons Qt labels itself (OK and Cancel of every dialog and message
// box) take their texts from the pack too.
class PackTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // A QTranslator with no .qm file loaded counts as empty, and for an empty one installTranslator
  // returns false and sends no LanguageChange event.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* = nullptr, int = -1) const override {
    static const std::map<QString, uint32_t> buttons = {{"OK", 10093}, {"Cancel", 336}, {"Close", 32780}};
    // A null string means "no translation here": Qt then asks its other translators and at last
    // uses the source text.
    if (QLatin1String(context) != QLatin1String("QPlatformTheme")) return QString();
    auto it = buttons.find(QString::fromLatin1(source));
    // The count check comes before operator[], which would otherwise insert an empty text that Tr
    // would then return in place of "#number".
    return it == buttons.end() || !Texts().count(it->second) ? QString() : Texts()[it->second];
  }
};

// Where Debian puts the CJK fonts a package brings (scripts/setup installs
// fonts-noto-cjk), for a machine whose font configuration does not list them.
const char* const kCjkFontFiles[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/arphic/uming.ttc",
};

bool HasHanCharacters(const std::map<uint32_t, QString>& texts) {
  for (const auto& [id, text] : texts)
    for (QChar c : text)
      if (c.script() == QChar::Script_Han) return true;
  return false;
}

// Three passes, from best to last resort: the exact family, another Simplified Chinese one, then
// whatever comes first. With "AR PL UMing CN" and "Noto Sans Mono CJK SC" the second pass picks
// the latter. An empty list gives an empty string.
QString PreferredCjkFamily(const QStringList& families) {
  for (const QString& f : families)
    if (f == "Noto Sans CJK SC") return f;
  for (const QString& f : families)
    if (f.contains("CJK SC") || f.startsWith("WenQuanYi")) return f;
  return families.value(0);
}

// Han characters are drawn with the CJK font wherever the UI font lacks them.
void UseCjkFontForHan() {
  // Fonts need a QApplication; the cast is null both without an instance and in a console program.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  const QString cjk = CjkFontFamily();
  if (cjk.isEmpty()) return;
  QFont font = QApplication::font();
  QStringList families = font.families();
  if (families.isEmpty()) families << font.family();
  // Loading a second Chinese pack must not append the family again.
  if (families.contains(cjk)) return;
  families << cjk;
  font.setFamilies(families);
  QApplication::setFont(font);
}
}  // namespace

uint8_t ReadLanguageSetting(const QString& program_dir) {
  QFile f(program_dir + "/mvcrp.dll");
  if (!f.open(QIODevice::ReadOnly) || !f.seek(kSettingOffset)) return 0;
  char byte = 0;
  // A file that ends before the offset yields no byte here and reads as 0, like a missing one, so
  // the caller falls back to the default pack.
  if (f.read(&byte, 1) != 1) return 0;
  return static_cast<uint8_t>(byte);
}

bool WriteLanguageSetting(const QString& program_dir, uint8_t value) {
  // Read and write, never created or truncated: a missing file stores nothing.
  QFile f(program_dir + "/mvcrp.dll");
  if (!f.exists() || !f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) || !f.seek(kSettingOffset)) return false;
  const char byte = static_cast<char>(value);
  return f.write(&byte, 1) == 1;
}

QString LanguagePackName(uint8_t setting) {
  switch (setting) {
    case 2: return "TamsorAe.dll";
    case 1: return "TamsorAf.dll";
    default: return "TamsorAz.dll";
  }
}

QString CjkFontFamily() {
  QString family = PreferredCjkFamily(QFontDatabase::families(QFontDatabase::SimplifiedChinese));
  for (const char* file : kCjkFontFiles) {
    // Font files are tried only while no family is known, so a font that the system lists wins and
    // at most one useful file is loaded.
    if (!family.isEmpty()) break;
    if (!QFile::exists(file)) continue;
    const int id = QFontDatabase::addApplicationFont(file);
    if (id >= 0) family = PreferredCjkFamily(QFontDatabase::applicationFontFamilies(id));
  }
  return family;
}

bool ReadLanguagePack(const QString& path, std::map<uint32_t, QString>& texts) {
  // Cleared before the open, so after a failure the caller holds an empty map, not the old texts.
  texts.clear();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&f);
  in.setEncoding(QStringConverter::Utf8);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const qsizetype tab = line.indexOf('\t');
    // Skips comments, lines without a tab and lines with nothing before it.
    if (tab <= 0 || line.startsWith('#')) continue;
    bool ok = false;
    const uint32_t id = line.left(tab).toUInt(&ok);
    // Only the first tab separates: in "336<TAB>Cancel" tab is 3, the number 336 and the text
    // starts at 4. Of two lines with one number, the later wins.
    if (ok) texts[id] = line.mid(tab + 1).replace("\\t", "\t").replace("\\n", "\n");
  }
  return true;
}

bool LoadLanguagePack(const QString& path) {
  std::map<uint32_t, QString> texts;
  // Read into a local map first, so a pack that cannot be read leaves the current texts in use.
  if (!ReadLanguagePack(path, texts)) return false;
  Texts() = std::move(texts);
  if (QCoreApplication::instance() != nullptr) {
    static PackTranslator* translator = nullptr;
    // Installed once and owned by the application. It looks texts up in the shared table at each
    // call, so later packs need no new translator.
    if (translator == nullptr) {
      translator = new PackTranslator(QCoreApplication::instance());
      QCoreApplication::installTranslator(translator);
    }
  }
  if (HasHanCharacters(Texts())) UseCjkFontForHan();
  // The engine's composed log lines take their lead-ins from the pack too.
  std::map<uint32_t, std::string> lead_ins;
  // Numbers the pack lacks are left out of the map, not passed as empty or "#number" texts.
  for (uint32_t id : {10074u, 10075u, 10076u, 10080u, 10081u, 10083u})
    if (auto it = Texts().find(id); it != Texts().end()) lead_ins[id] = it->second.toStdString();
  SetLogLeadIns(lead_ins);
  return true;
}

QString Tr(uint32_t id) {
  auto it = Texts().find(id);
  return it == Texts().end() ? QString("#%1").arg(id) : it->second;
}

}  // namespace tamsor::gui
