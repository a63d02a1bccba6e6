/*
 * Stores the language choice as one byte inside a file of the program directory, maps it to a pack
 * name and loads that pack into one shared table. Tr reads the table, so a pack has to be loaded
 * before texts appear.
 */
#include "app/language.h"

#include <QFile>
#include <QTextStream>

#include "core/log.h"

namespace tamsor::gui {

namespace {
constexpr qint64 kSettingOffset = 219;
std::map<uint32_t, QString>& Texts() {
  static std::map<uint32_t, QString> texts;
  return texts;
}
}  // namespace

// A missing, short or unreadable file gives 0, which LanguagePackName turns into its default pack.
uint8_t ReadLanguageSetting(const QString& program_dir) {
  QFile f(program_dir + "/mvcrp.dll");
  if (!f.open(QIODevice::ReadOnly) || !f.seek(kSettingOffset)) return 0;
  char byte = 0;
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

bool LoadLanguagePack(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  std::map<uint32_t, QString> texts;
  QTextStream in(&f);
  in.setEncoding(QStringConverter::Utf8);
  while (!in.atEnd()) {
    const QString line = in.readLine();
    const qsizetype tab = line.indexOf('\t');
    // A line needs at least one character before its tab; comments and blank lines drop out here.
    if (tab <= 0 || line.startsWith('#')) continue;
    bool ok = false;
    const uint32_t id = line.left(tab).toUInt(&ok);
    if (ok) texts[id] = line.mid(tab + 1).replace("\\t", "\t").replace("\\n", "\n");
  }
  // The table is replaced only after the whole file was read, so a pack that cannot be opened
  // leaves the old texts in place.
  Texts() = std::move(texts);
  // The engine's composed log lines take their lead-ins from the pack too.
  std::map<uint32_t, std::string> lead_ins;
  for (uint32_t id : {10074u, 10075u, 10076u, 10080u, 10081u, 10083u})
    if (auto it = Texts().find(id); it != Texts().end()) lead_ins[id] = it->second.toStdString();
  SetLogLeadIns(lead_ins);
  return true;
}

QString Tr(uint32_t id) {
  auto it = Texts().find(id);
  // An unknown id stays visible: 336 without a text shows as "#336".
  return it == Texts().end() ? QString("#%1").arg(id) : it->second;
}

}  // namespace tamsor::gui
