// The demo window with the installed artwork and languages: nothing missing,
// the window drawn at the background's size, and a change of language
// reaching every text it shows.
#include "skin_demo.h"
#include "gui_harness.h"
#include "language.h"
#include "window_render.h"

#include <QDirIterator>
#include <QtTest>

namespace {

// A copy of the installed resources: selecting a language writes the choice
// into the language list, which must not touch the source tree.
void copy_tree(const QString& from, const QString& to) {
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(source, target);
    }
}

}  // namespace

class SkinDemoTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { skin::set_program_folder(QString()); }
    void every_image_is_installed_and_drawn();
    void language_switch_reaches_every_text();

private:
    QTemporaryDir folder_;
};

void SkinDemoTest::initTestCase() {
    copy_tree(FENNICK_RES, folder_.path());
    skin::set_program_folder(folder_.path());
    reset_language_state();
    QVERIFY(select_language(9));
}

void SkinDemoTest::every_image_is_installed_and_drawn() {
    SkinDemoDialog demo;
    QVERIFY2(demo.missing_images().isEmpty(), qPrintable(demo.missing_images().join(", ")));
    const QImage background(folder_.path() + "/image/bg_main.png");
    QCOMPARE(background.width(), 1000);
    const QString png = folder_.path() + "/demo.png";
    QVERIFY(skin::render_to_png(&demo, png));
    const QImage rendered(png);
    QCOMPARE(rendered.size(), background.size());
}

void SkinDemoTest::language_switch_reaches_every_text() {
    SkinDemoDialog demo;
    const auto english = demo.shown_texts();
    QVERIFY(english.size() > 20);
    for (const auto& text : english) {
        QVERIFY2(!text.shown.isEmpty(), qPrintable(QString::number(text.number)));
        QCOMPARE(text.shown, get_text(text.number));
    }

    QVERIFY(select_language(7));
    const auto german = demo.shown_texts();
    QCOMPARE(german.size(), english.size());
    int changed = 0;
    for (std::size_t i = 0; i < german.size(); ++i) {
        QCOMPARE(german[i].shown, get_text(german[i].number));
        QVERIFY(!german[i].shown.isEmpty());
        changed += german[i].shown != english[i].shown;
    }
    // Each text now reads as the German table has it; most of them differ
    // from the English ones (some words are the same in both).
    QVERIFY2(changed > int(german.size()) / 2, qPrintable(QString("%1 of %2").arg(changed).arg(german.size())));
    QVERIFY(select_language(9));
}

QTEST_MAIN(SkinDemoTest)
#include "skin_demo_test.moc"
