/*
 * Holds one language state for the process: the active number, its text table and the windows to
 * notify, all guarded by a read-write lock. A selection reads the list from disk, saves the
 * choice, swaps number and table together under the write lock, and sends the messages after
 * releasing it. Start-up goes through the same selection, trying the saved choice first and
 * falling back from there.
 */
#include "language.h"

#include "language_text.h"
#include "program_folder.h"
#include "window_message.h"

#include <tinyxml.h>
#include <QFile>
#include <QPointer>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtGlobal>
#include <vector>

namespace skin {
namespace {

constexpr int kEnglish = 9;
constexpr int kSubLanguageShift = 10;  // language id = sub-language << 10 | primary

// Take the lock before touching the other members. The windows are weak pointers, so registering
// one does not keep it alive.
struct LanguageState {
  QReadWriteLock lock;  // workers read texts while the GUI thread may switch
  CDefineString table;
  int active = 0;
  std::vector<QPointer<QObject>> windows;
};

// Built on the first call, which C++ makes safe even when several threads arrive together.
LanguageState& state() {
  static LanguageState instance;
  return instance;
}

// Leading decimal digits (with an optional sign) as an integer, like atoi.
int leading_number(const char* text) {
  if (text == nullptr) return 0;
  // Cuts at the first character that is neither digit nor sign: "12 px" gives 12, while "x12"
  // leaves nothing and gives 0. A number too large for int also gives 0.
  return QString::fromUtf8(text).trimmed().section(QRegularExpression("[^-+0-9]"), 0, 0).toInt();
}

QString attribute(const TiXmlElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? QString::fromUtf8(value) : QString();
}

bool load_document(const QString& path, TiXmlDocument& document) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  document.Parse(bytes.constData(), nullptr, TIXML_ENCODING_UTF8);
  // A document without a root element is refused too, so callers may use RootElement() without a
  // null test.
  return !document.Error() && document.RootElement() != nullptr;
}

LanguageList decode_list(const TiXmlDocument& document) {
  LanguageList list;
  const TiXmlElement* root = document.RootElement();
  for (const TiXmlElement* item = root->FirstChildElement("Item"); item; item = item->NextSiblingElement("Item")) {
    // A later Item with the same Type replaces the earlier one, and an Item without a Type is
    // filed under 0.
    list.items[leading_number(item->Attribute("Type"))] =
        LanguageItem{attribute(item, "Display"), attribute(item, "Folder"), attribute(item, "DLL"),
                     attribute(item, "ICON"), attribute(item, "Short")};
  }
  if (const TiXmlElement* setting = root->FirstChildElement("Setting")) {
    list.chosen = leading_number(setting->Attribute("Type"));
  }
  return list;
}

// Sets the Setting element (made as the root's last child when missing) and
// replaces the file as a whole, so a failed write never leaves half a list.
bool store_choice(TiXmlDocument& document, const QString& path, int language) {
  TiXmlElement* root = document.RootElement();
  TiXmlElement* setting = root->FirstChildElement("Setting");
  if (setting == nullptr) {
    // InsertEndChild stores a copy and returns it, so the attribute must be set on the returned
    // element, not on the temporary.
    setting = root->InsertEndChild(TiXmlElement("Setting"))->ToElement();
  }
  setting->SetAttribute("Type", language);
  TiXmlPrinter printer;
  document.Accept(&printer);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(printer.CStr(), static_cast<qint64>(printer.Size()));
  // commit also fails when an earlier write did, so the result of write needs no test of its own.
  return file.commit();
}

}  // namespace

QString language_list_path() { return program_folder() + "language/language.xml"; }

QString language_text_path(const QString& folder) {
  return program_folder() + "language/" + folder + "/ResourceLib.txt";
}

std::optional<LanguageList> read_language_list(const QString& path) {
  TiXmlDocument document;
  if (!load_document(path, document)) return std::nullopt;
  return decode_list(document);
}

// Reads the document again and writes it back whole, so the Item elements are kept beside the
// changed Setting.
bool save_language_choice(const QString& path, int language) {
  TiXmlDocument document;
  return load_document(path, document) && store_choice(document, path, language);
}

int language_id_for_locale(const QString& locale_name) {
  static const std::map<QString, int> primary = {
      {"ar", 0x01}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A},
      {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13},
      {"nb", 0x14}, {"no", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A},
      {"sk", 0x1B}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"id", 0x21}, {"uk", 0x22}, {"vi", 0x2A}};
  // Only the language part counts: "fr_FR.UTF-8" becomes "fr", primary number 12, and 1024 + 12 =
  // 1036. The region is dropped, so "pt_BR" and "pt_PT" both give 1046.
  const QString code = locale_name.section(QRegularExpression("[_.@]"), 0, 0).toLower();
  const auto found = primary.find(code);
  if (found == primary.end()) return 0;
  return (1 << kSubLanguageShift) | found->second;
}

int installer_language() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = qEnvironmentVariable(variable);
    // The first variable that is set decides, even when its language is unknown: with LC_ALL=C the
    // result is 0 whatever LANG says.
    if (!value.isEmpty()) return language_id_for_locale(value);
  }
  return 0;
}

}  // namespace skin

// Takes no lock itself; select_language calls it on the shared table with the write lock held.
void CDefineString::load_file(const QString& path) {
  texts_.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  for (const auto& [number, text] : skin::parse_language_text(std::string_view(bytes.constData(), bytes.size()))) {
    texts_[number] = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }
}

QString CDefineString::text(std::int32_t number) const {
  const auto found = texts_.find(number);
  return found == texts_.end() ? QString() : found->second;
}

// Returns a QString by value, so the text stays valid after the lock is released and the table
// replaced.
QString get_text(std::int32_t number) {
  auto& language = skin::state();
  QReadLocker hold(&language.lock);
  return language.table.text(number);
}

int active_language() {
  auto& language = skin::state();
  QReadLocker hold(&language.lock);
  return language.active;
}

bool select_language(int language_number) {
  const QString list_path = skin::language_list_path();
  TiXmlDocument document;
  if (!skin::load_document(list_path, document)) return false;
  const skin::LanguageList list = skin::decode_list(document);
  // An unlisted number is turned down before the file or the shared state has changed.
  if (list.items.count(language_number) == 0) return false;
  // A list that cannot be written (a read-only installation) keeps its old
  // choice; the language is still used for this run.
  if (!skin::store_choice(document, list_path, language_number)) {
    qWarning("language: cannot save the choice %d in %s", language_number, qUtf8Printable(list_path));
  }
  auto& language = skin::state();
  std::vector<QPointer<QObject>> windows;
  {
    QWriteLocker hold(&language.lock);
    // False here means the language is already active, not that it failed; the choice has been
    // saved by then. select_start_language tells the two apart through active_language().
    if (language.active == language_number) return false;
    language.active = language_number;
    language.table.load_file(skin::language_text_path(list.items.at(language_number).folder));
    // The messages go to a copy after the lock is released, because a window that calls get_text
    // in its handler would otherwise have to wait for the write lock.
    windows = language.windows;
  }
  for (const auto& window : windows) {
    // An earlier window's handler may have destroyed this one; its pointer is then null.
    if (window) skin::send_message(window, skin::kLanguageChanged);
  }
  return true;
}

void select_start_language() {
  const auto list = skin::read_language_list(skin::language_list_path());
  // Without a list no language can be selected, not even English, since select_language needs the
  // same file.
  if (!list) return;
  if (list->chosen != 0 && select_language(list->chosen)) return;
  if (list->chosen != 0 && active_language() == list->chosen) return;
  const int installer = skin::installer_language();
  if (installer != 0) {
    // The list is keyed by primary number, so the sub-language is removed first: 1031 % 1024 = 7.
    // English stands in when that language cannot be selected.
    if (!select_language(installer % (1 << skin::kSubLanguageShift))) select_language(skin::kEnglish);
  } else {
    select_language(skin::kEnglish);
  }
}

// Registered windows stay registered and are not told of the reset.
void reset_language_state() {
  auto& language = skin::state();
  QWriteLocker hold(&language.lock);
  language.active = 0;
  language.table.clear();
}

void register_language_window(QObject* window) {
  if (window == nullptr) return;
  auto& language = skin::state();
  QWriteLocker hold(&language.lock);
  // Dropping destroyed windows at each registration keeps the list from growing. A window already
  // in it is not added again, so it gets one message per change.
  std::erase_if(language.windows, [](const QPointer<QObject>& w) { return w.isNull(); });
  for (const auto& known : language.windows) {
    if (known == window) return;
  }
  language.windows.emplace_back(window);
}

void unregister_language_window(QObject* window) {
  auto& language = skin::state();
  QWriteLocker hold(&language.lock);
  std::erase_if(language.windows, [window](const QPointer<QObject>& w) { return w.isNull() || w == window; });
}
