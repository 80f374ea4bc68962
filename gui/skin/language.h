// Language resources of the GUI: the list of languages with the user's choice
// (language/language.xml beside the program), the text table of the active
// language (language/<Folder>/ResourceLib.txt), and the windows that want to
// hear when the language changes (they receive message 0x591).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace skin {

struct LanguageItem {
  QString display;
  QString folder;
  QString dll;   // kept from the list, not used
  QString icon;  // kept from the list, not used
  QString short_name;
};

struct LanguageList {
  std::map<int, LanguageItem> items;  // by language number (English 9, German 7)
  int chosen = 0;                     // 0: the user has not chosen yet
};

QString language_list_path();                       // program folder + "language/language.xml"
QString language_text_path(const QString& folder);  // ... + "language/<folder>/ResourceLib.txt"

// The list, or nothing when the file is missing or is not a readable list.
std::optional<LanguageList> read_language_list(const QString& path);
// Stores the choice in the list's Setting element (made when missing). The
// file is replaced as a whole, so a failed write never leaves half a list.
bool save_language_choice(const QString& path, int language);

// The language of the user's environment (LC_ALL, LC_MESSAGES, LANG) as a
// language id: the primary language number in the low ten bits and the
// default sub-language above (German 0x0407 = 1031). 0 when unset or "C".
int installer_language();
int language_id_for_locale(const QString& locale_name);

}  // namespace skin

// The text table: text number -> text of the active language.
class CDefineString {
 public:
  // Replaces the whole table with the file's entries; a file that cannot be
  // read leaves the table empty.
  void load_file(const QString& path);
  QString text(std::int32_t number) const;
  std::size_t size() const { return texts_.size(); }
  void clear() { texts_.clear(); }

 private:
  std::map<std::int32_t, QString> texts_;
};

// The text of a number in the active language; empty when it has none.
// Texts change on the GUI thread only; workers may read them meanwhile.
QString get_text(std::int32_t number);

// Validates the language against the list, saves the choice and loads the
// language's texts. True only when a new language was loaded (then every
// registered window has been sent 0x591).
bool select_language(int language);
// Start-up: the saved choice, else the environment's language, else English.
void select_start_language();
int active_language();
// Back to the state before the first selection (no language, no texts).
// For tests, which select languages from several folders in one process.
void reset_language_state();

// Windows to notify after a change of language. A window that is destroyed
// drops out by itself.
void register_language_window(QObject* window);
void unregister_language_window(QObject* window);
