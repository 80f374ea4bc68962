// Language resources: the text file's line rules, the list file, selecting a
// language, the start-up choice, and the languages that ship with the program.
#include "language.h"
#include "gui_harness.h"
#include "language_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using gui_test::write_file;

namespace {

// Setting Type 0 stands for no saved choice. start_up_choice edits this text with byte-for-byte
// replacements, so the spelling of the German Type attribute and of the Setting element must stay
// as it is: a replacement that finds nothing reports no error, and the row would then test another
// case.
const QByteArray kTwoLanguages =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<Language>\n"
    "  <Item Type=\"9\" Display=\"English\" Folder=\"English\" DLL=\"\" ICON=\"\" Short=\"en\" />\n"
    "  <Item Type=\"7\" Display=\"Deutsch\" Folder=\"German\" DLL=\"\" ICON=\"\" Short=\"de\" />\n"
    "  <Setting Type=\"0\" />\n"
    "</Language>\n";

// A program folder with a language list and the two text files.
struct LanguageFolder {
    QTemporaryDir dir;
    // Number 2000 differs between the two files, so get_text(2000) tells which language is loaded.
    // The files are in place before the program folder points at them, and the state is reset last
    // so that a language left active by an earlier test does not carry over.
    explicit LanguageFolder(const QByteArray& list = kTwoLanguages) {
        write_file(dir.path(), "language/language.xml", list);
        write_file(dir.path(), "language/English/ResourceLib.txt", "00002000 Home\n00003011 OK\n");
        write_file(dir.path(), "language/German/ResourceLib.txt", "00002000 Start\n00003011 OK\n");
        skin::set_program_folder(dir.path());
        reset_language_state();
    }
    // This body runs before dir is destroyed, so the program folder no longer points at the
    // directory when it is deleted.
    ~LanguageFolder() { skin::set_program_folder(QString()); }
    // Reads the list from disk on each call, so it shows what was really saved. The optional is
    // dereferenced unchecked: call it only while the list file can be parsed.
    int saved_choice() const { return skin::read_language_list(skin::language_list_path())->chosen; }
};

// Sets LANG for the lifetime of one test row. The destructor unsets it, whatever value it had
// before.
class EnvironmentLanguage {
public:
    explicit EnvironmentLanguage(const QByteArray& lang) {
        // LC_ALL and LC_MESSAGES take precedence over LANG in POSIX locales, so a value from the
        // developer's own session could hide the one under test.
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", lang);
    }
    ~EnvironmentLanguage() { qunsetenv("LANG"); }
};

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT
private slots:
    void text_file_lines_data();
    void text_file_lines();
    void long_line_is_cut_inside_its_buffer();
    void select_loads_saves_and_notifies();
    void select_refuses_unknown_or_missing_list();
    void missing_setting_is_added_as_last_child();
    void start_up_choice_data();
    void start_up_choice();
    void locale_names_map_to_language_ids();
    void shipped_languages_are_complete();
};

// Besides one number and its text, each row gives the size of the whole table, which catches lines
// wrongly taken or dropped.
void LanguageTest::text_file_lines_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");  // "<none>": no entry of that number
    QTest::addColumn<int>("entries");
    QTest::newRow("eight-digit number") << QByteArray("00002000 Home") << 2000 << "Home" << 1;
    // The text starts at the tenth byte whatever the length of the number: "2000 Home" fills the
    // first nine bytes, so " and Away" is left.
    QTest::newRow("short number loses text start") << QByteArray("2000 Home and Away") << 2000 << " and Away" << 1;
    QTest::newRow("backslash n is a line break")
        << QByteArray("00002027 stop? \\nsure?") << 2027 << "stop? \nsure?" << 1;
    QTest::newRow("CR LF gives no empty entry") << QByteArray("00000001 a\r\n00000002 b\r\n") << 2 << "b" << 2;
    QTest::newRow("CR alone ends a line") << QByteArray("00000001 a\r00000002 b") << 1 << "a" << 2;
    // "# Home" has six bytes and "00002000" eight, so neither makes an entry; the third line has
    // ten and does.
    QTest::newRow("lines of eight bytes ignored")
        << QByteArray("# Home\n00002000\n00000005 x") << 2000 << "<none>" << 1;
    // The number is present with an empty text, unlike the row before, where it is absent from the
    // table.
    QTest::newRow("nine bytes: empty text") << QByteArray("00002000 ") << 2000 << "" << 1;
    QTest::newRow("later entry replaces") << QByteArray("00000007 old\n00000007 new") << 7 << "new" << 1;
    // "2000.900" fills all eight bytes of the number field, so the text still starts in the right
    // place and the key is the whole part, 2000.
    QTest::newRow("fraction dropped") << QByteArray("2000.900 Home") << 2000 << "Home" << 1;
    // The literals are split because a hex escape takes in every hex digit that follows it: \xbc
    // directly before "ck" would swallow the c.
    QTest::newRow("UTF-8 kept") << QByteArray(
                                       "00002000 Zur\xc3\xbc"
                                       "ck")
                                << 2000
                                << QString::fromUtf8(
                                       "Zur\xc3\xbc"
                                       "ck")
                                << 1;
}

void LanguageTest::text_file_lines() {
    QFETCH(QByteArray, file);
    QFETCH(int, number);
    QFETCH(QString, text);
    QFETCH(int, entries);
    const auto table = skin::parse_language_text(std::string_view(file.constData(), file.size()));
    QCOMPARE(int(table.size()), entries);
    const auto found = table.find(number);
    if (text == "<none>") {
        QVERIFY(found == table.end());
    } else {
        QVERIFY(found != table.end());
        QCOMPARE(QString::fromUtf8(found->second.c_str()), text);
    }
}

void LanguageTest::long_line_is_cut_inside_its_buffer() {
    // 5000 bytes of two-byte characters after the number: cut to 2047 bytes of
    // line, never in the middle of a character; the next line still counts.
    QByteArray line = "00000042 ";
    for (int i = 0; i < 2500; ++i) line += "\xc3\xa4";
    const QByteArray file = line + "\n00000043 next";
    const auto table = skin::parse_language_text(std::string_view(file.constData(), file.size()));
    // Two entries, not three: the bytes cut from the long line do not become a line of their own.
    QCOMPARE(int(table.size()), 2);
    const std::string& text = table.at(42);
    // Nine bytes go to the number and the space. The one byte of slack in the lower bound is the
    // most that dropping a split two-byte character can cost.
    QVERIFY(text.size() <= skin::kMaxTextLine - 9);
    QVERIFY(text.size() >= skin::kMaxTextLine - 9 - 1);
    // Half a character at the end would decode to U+FFFD and come back as other bytes, so an
    // unchanged round trip shows that the cut fell between characters.
    QVERIFY(QString::fromUtf8(text.c_str()).toUtf8() == QByteArray(text.c_str()));
    QCOMPARE(table.at(43), std::string("next"));
}

void LanguageTest::select_loads_saves_and_notifies() {
    LanguageFolder folder;
    gui_test::MessageRecorder window;
    register_language_window(&window);

    QVERIFY(select_language(9));
    QCOMPARE(get_text(2000), QString("Home"));
    QCOMPARE(get_text(9999), QString());
    QCOMPARE(folder.saved_choice(), 9);
    QVERIFY(select_language(7));
    QCOMPARE(get_text(2000), QString("Start"));
    QCOMPARE(window.count(skin::kLanguageChanged), 2);

    // The active language again: the choice is saved, but nothing is reloaded
    // and no window hears of it.
    QVERIFY(skin::save_language_choice(skin::language_list_path(), 9));
    // The file now differs from the loaded table, so a reload would show "Changed" instead of
    // "Start". The saved choice was set to 9 just above, so reading 7 back proves that the call
    // saved it although it returned false.
    write_file(folder.dir.path(), "language/German/ResourceLib.txt", "00002000 Changed\n");
    QVERIFY(!select_language(7));
    QCOMPARE(folder.saved_choice(), 7);
    QCOMPARE(get_text(2000), QString("Start"));
    QCOMPARE(window.count(skin::kLanguageChanged), 2);

    // A window that left the list, or was destroyed, is not sent anything.
    unregister_language_window(&window);
    {
        // Destroyed at the end of this scope while still registered, so the next select would
        // reach a dangling pointer if the list of windows kept it.
        gui_test::MessageRecorder gone;
        register_language_window(&gone);
    }
    QVERIFY(select_language(9));
    QCOMPARE(window.count(skin::kLanguageChanged), 2);
}

void LanguageTest::select_refuses_unknown_or_missing_list() {
    LanguageFolder folder;
    QVERIFY(select_language(9));
    // Comparing the whole file, not just the saved number, shows that a refused language does not
    // even cause a rewrite of the list.
    const QByteArray before = gui_test::read_file(skin::language_list_path());
    QVERIFY(!select_language(12));
    QCOMPARE(gui_test::read_file(skin::language_list_path()), before);
    QCOMPARE(active_language(), 9);

    // Without a readable list no language is valid; a language without its
    // text file is active with every text empty.
    write_file(folder.dir.path(), "language/language.xml", "<Language><Item Type=");
    QVERIFY(!select_language(7));
    write_file(folder.dir.path(), "language/language.xml", kTwoLanguages);
    QFile::remove(folder.dir.path() + "/language/German/ResourceLib.txt");
    QVERIFY(select_language(7));
    QCOMPARE(active_language(), 7);
    // The English texts loaded earlier must be gone too: a leftover "Home" would fail here.
    QCOMPARE(get_text(2000), QString());
}

void LanguageTest::missing_setting_is_added_as_last_child() {
    LanguageFolder folder(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Language>\n"
        "  <Item Type=\"9\" Display=\"English\" Folder=\"English\" DLL=\"\" ICON=\"\" Short=\"en\" />\n"
        "</Language>\n");
    QVERIFY(select_language(9));
    const QString saved = QString::fromUtf8(gui_test::read_file(skin::language_list_path()));
    // The pattern allows nothing but white space between the last Item, the new Setting and the
    // closing tag, which fixes both the position and the number.
    QVERIFY2(saved.contains(QRegularExpression("Short=\"en\"\\s*/>\\s*<Setting Type=\"9\"\\s*/>\\s*</Language>")),
             qPrintable(saved));
    const auto list = skin::read_language_list(skin::language_list_path());
    QVERIFY(list.has_value());
    QCOMPARE(list->items.at(9).display, QString("English"));
    QCOMPARE(list->items.at(9).short_name, QString("en"));
}

// The expected language follows from three steps: the saved choice if it is installed, else the
// language of the environment if that is installed, else English, 9.
void LanguageTest::start_up_choice_data() {
    QTest::addColumn<int>("saved");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<bool>("german_installed");
    QTest::addColumn<int>("expected");
    QTest::newRow("saved choice wins") << 7 << QByteArray("en_GB.UTF-8") << true << 7;
    QTest::newRow("environment German") << 0 << QByteArray("de_DE.UTF-8") << true << 7;
    QTest::newRow("environment German, not installed") << 0 << QByteArray("de_AT") << false << 9;
    QTest::newRow("no environment language") << 0 << QByteArray("C") << true << 9;
    // A saved language that is no longer installed must not leave the GUI
    // without texts.
    QTest::newRow("saved choice not installed") << 12 << QByteArray("de_DE") << true << 7;
}

void LanguageTest::start_up_choice() {
    QFETCH(int, saved);
    QFETCH(QByteArray, environment);
    QFETCH(bool, german_installed);
    QFETCH(int, expected);
    QByteArray list = kTwoLanguages;
    // Turning 7 into 70 leaves the list well formed and the German text file in place, but no item
    // has the number 7 any more. With de_AT the choice then falls through to 9.
    if (!german_installed) list.replace("Type=\"7\"", "Type=\"70\"");
    list.replace("<Setting Type=\"0\"", "<Setting Type=\"" + QByteArray::number(saved) + "\"");
    LanguageFolder folder(list);
    EnvironmentLanguage language(environment);
    select_start_language();
    QCOMPARE(active_language(), expected);
    QCOMPARE(get_text(2000), QString(expected == 7 ? "Start" : "Home"));
}

// These are Windows language identifiers, whose low ten bits are the primary language: 1031 is
// 0x407, which gives 7, the German Type in the list, and 1033 is 0x409, which gives 9. The
// encoding and the modifier after the locale name have no effect, and 0 means that the name gives
// no language.
void LanguageTest::locale_names_map_to_language_ids() {
    QCOMPARE(skin::language_id_for_locale("de_DE.UTF-8"), 1031);
    QCOMPARE(skin::language_id_for_locale("en_US"), 1033);
    QCOMPARE(skin::language_id_for_locale("fr_FR@euro"), 1036);
    QCOMPARE(skin::language_id_for_locale("C"), 0);
    QCOMPARE(skin::language_id_for_locale("POSIX"), 0);
}

void LanguageTest::shipped_languages_are_complete() {
    // Every text the windows look up, in both shipped languages, with the same
    // format specifiers, so no visible text is empty and no format reads an
    // argument it is not given.
    skin::set_program_folder(FENNICK_RES);
    const auto list = skin::read_language_list(skin::language_list_path());
    // Cleared before the checks, because a failing QVERIFY returns at once and would leave the
    // folder set for later tests.
    skin::set_program_folder(QString());
    QVERIFY(list.has_value());
    QCOMPARE(list->items.at(9).folder, QString("English"));
    QCOMPARE(list->items.at(7).folder, QString("German"));

    // Builds the path itself, so it does not depend on the program folder cleared above. An
    // unreadable file gives no bytes, which the size checks below then catch.
    auto load = [](const QString& folder) {
        const QByteArray bytes = gui_test::read_file(QString(FENNICK_RES) + "/language/" + folder + "/ResourceLib.txt");
        return skin::parse_language_text(std::string_view(bytes.constData(), bytes.size()));
    };
    const auto english = load("English");
    const auto german = load("German");
    QVERIFY(english.size() > 100);
    // Kept by hand: a number that a window starts to look up has to be added here to be covered.
    const int fixed[] = {2000, 2003, 2004, 2006, 2013, 2014, 2015, 2016, 2018, 2019, 2021, 2022, 2023, 2024, 2025, 2027,
                         2028, 2029, 2030, 2031, 2033, 2034, 2035, 2038, 2039, 2040, 2041, 2042, 2043, 2045, 2046, 2047,
                         2048, 2049, 2050, 2051, 2052, 2055, 2056, 2057, 2058, 2059, 2060, 2061, 2062, 2063, 2064, 2065,
                         2066, 2067, 2068, 2074, 2075, 2076, 2077, 2078, 2079, 2080, 2081, 2082, 2088, 2089, 2090, 2091,
                         2092, 2093, 2094, 2095, 2100, 2113, 2300, 2301, 3000, 3002, 3003, 3009, 3010, 3011, 3013, 3017,
                         3018, 3020, 3024, 3025, 3028, 3029, 3200, 3201, 3301, 3302, 3303};
    for (int number : fixed) {
        QVERIFY2(english.count(number) && !english.at(number).empty(), qPrintable(QString::number(number)));
    }
    QCOMPARE(QString::fromUtf8(english.at(2006).c_str()), QString("%s %s Build Date %s"));
    QCOMPARE(QString::fromUtf8(english.at(2089).c_str()), QString("%.2fGB free of %.2fGB"));

    const QRegularExpression format("%[-+ #0]*[0-9]*(\\.[0-9]+)?[a-zA-Z%]");
    auto specifiers = [&](const std::string& text) {
        // The specifiers are compared in order, since printf-style arguments are matched by
        // position: a translation that swaps two different ones fails. "%.2fGB free of %.2fGB"
        // gives "%.2f" twice.
        QStringList found;
        auto it = format.globalMatch(QString::fromUtf8(text.c_str()));
        while (it.hasNext()) found << it.next().captured(0);
        return found;
    };
    // Equal sizes, together with the loop below finding each English number in German, mean that
    // both tables hold the same numbers.
    QCOMPARE(german.size(), english.size());
    for (const auto& [number, text] : english) {
        QVERIFY2(german.count(number) && !german.at(number).empty(), qPrintable(QString::number(number)));
        QVERIFY2(specifiers(german.at(number)) == specifiers(text), qPrintable(QString::number(number)));
    }
}

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
