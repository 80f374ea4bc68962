// The search of the found files by name and its wait box, on the offscreen
// platform: case-blind matches in list order, a large feed delivered whole
// in a few batches on the GUI thread, a stopped search that stays silent
// after a new search or a clear, and the wait box's texts and its deafness
// to Escape.
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMovie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <vector>

#include "CNoFlashStatic.h"
#include "CWaitDlg.h"
#include "language.h"
#include "program_folder.h"
#include "result_search.h"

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

// Everything a search hands out, with the time of each batch and whether
// every signal came on the GUI thread.
struct Received {
    std::vector<std::uintptr_t> values;
    QList<qint64> batch_times;
    QList<int> finished;
    bool off_gui_thread = false;
    QElapsedTimer clock;

    explicit Received(ResultSearch& search) {
        clock.start();
        QObject::connect(&search, &ResultSearch::matches_found, &search,
                         [this](const std::vector<std::uintptr_t>& batch) {
                             batch_times << clock.elapsed();
                             off_gui_thread |= QThread::currentThread() != qApp->thread();
                             values.insert(values.end(), batch.begin(), batch.end());
                         });
        QObject::connect(&search, &ResultSearch::finished, &search, [this](int count) {
            off_gui_thread |= QThread::currentThread() != qApp->thread();
            finished << count;
        });
    }
    void reset() {
        values.clear();
        batch_times.clear();
        finished.clear();
    }
    bool silent() const { return values.empty() && finished.isEmpty(); }
};

constexpr int kLargeFeed = 100000;
constexpr std::uintptr_t kPhotoBase = 1000000;
constexpr int kPhotoEvery = 1000;

// The large feed: kLargeFeed files "File_N.dat" (values 1..kLargeFeed), and
// after every kPhotoEvery-th a photo (values from kPhotoBase). Gives the
// photo values in list order.
std::vector<std::uintptr_t> feed_large(ResultSearch& search) {
    std::vector<std::uintptr_t> photos;
    for (int i = 1; i <= kLargeFeed; ++i) {
        search.add(QStringLiteral("File_%1.dat").arg(i, 6, 10, QChar('0')), static_cast<std::uintptr_t>(i));
        if (i % kPhotoEvery == 0) {
            photos.push_back(kPhotoBase + i / kPhotoEvery);
            search.add(QStringLiteral("Photo_%1.JPG").arg(i / kPhotoEvery), photos.back());
        }
    }
    return photos;
}

// Events still queued for a stopped search have had time to arrive: more
// than a few batch intervals.
void let_stale_events_arrive() { QTest::qWait(static_cast<int>(5 * ResultSearch::kBatchIntervalMs)); }

}  // namespace

class ResultSearchTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { skin::set_program_folder(QString()); }

    void searches_are_case_blind_and_report_in_list_order();
    void a_large_feed_arrives_whole_in_few_batches();
    void a_stopped_search_delivers_nothing_afterwards();
    void wait_box_shows_its_text_and_only_its_owner_closes_it();

private:
    QTemporaryDir state_;
    QTemporaryDir folder_;
};

void ResultSearchTest::initTestCase() {
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    copy_tree(FENNICK_RES, folder_.path());
    skin::set_program_folder(folder_.path());
    reset_language_state();
    QVERIFY(select_language(9));
}

void ResultSearchTest::searches_are_case_blind_and_report_in_list_order() {
    ResultSearch search;
    Received got(search);
    const char* names[] = {"photo.jpg",         "Holiday PHOTO.JPG", "notes.txt",
                           "ÄRGER im Büro.DOC", "archive.tar.gz",    "JPEG picture.jpeg"};
    std::uintptr_t value = 100;
    for (const char* name : names) search.add(QString::fromUtf8(name), value++);

    const struct {
        const char* text;
        std::vector<std::uintptr_t> expected;
    } cases[] = {
        {"JPG", {100, 101}},
        {"Photo", {100, 101}},
        {"ärger", {103}},
        {"BÜRO.doc", {103}},
        {" ", {101, 103, 105}},  // blanks are searched like any text
        {".", {100, 101, 102, 103, 104, 105}},
        {"jpeg", {105}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        got.reset();
        QVERIFY2(search.start(QString::fromUtf8(c.text)), c.text);
        QVERIFY(search.running());
        QTRY_VERIFY2(!got.finished.isEmpty(), c.text);
        let_stale_events_arrive();
        QVERIFY2(got.values == c.expected, c.text);
        QVERIFY2(got.finished == QList<int>{static_cast<int>(c.expected.size())}, c.text);
        QVERIFY(!search.running());
    }
    QVERIFY(!got.off_gui_thread);

    // An empty text starts nothing.
    got.reset();
    QVERIFY(!search.start(QString()));
    QVERIFY(!search.start(QStringLiteral("")));
    QVERIFY(!search.running());
    let_stale_events_arrive();
    QVERIFY(got.silent());
}

void ResultSearchTest::a_large_feed_arrives_whole_in_few_batches() {
    ResultSearch search;
    Received got(search);
    feed_large(search);
    std::vector<std::uintptr_t> expected(kLargeFeed);
    for (int i = 0; i < kLargeFeed; ++i) expected[i] = static_cast<std::uintptr_t>(i + 1);

    QVERIFY(search.start(QStringLiteral("FILE_")));
    QTRY_VERIFY_WITH_TIMEOUT(!got.finished.isEmpty(), 60000);
    QCOMPARE(got.finished, QList<int>{kLargeFeed});
    QVERIFY(got.values == expected);
    QVERIFY(!got.off_gui_thread);
    // Batches, not one signal per match, and never two within an interval
    // (the rest handed over at the end is not waited for).
    QVERIFY2(got.batch_times.size() < kLargeFeed / 100, qPrintable(QString::number(got.batch_times.size())));
    for (int i = 1; i + 1 < got.batch_times.size(); ++i) {
        QVERIFY2(got.batch_times[i] - got.batch_times[i - 1] >= ResultSearch::kBatchIntervalMs * 3 / 4,
                 qPrintable(QStringLiteral("batch %1").arg(i)));
    }
}

void ResultSearchTest::a_stopped_search_delivers_nothing_afterwards() {
    ResultSearch search;
    Received got(search);
    const std::vector<std::uintptr_t> photos = feed_large(search);

    // The old search is stopped before any of its events reached the GUI
    // thread, or after its first batch (its later ones already queued).
    for (const bool after_first_batch : {false, true}) {
        const QByteArray when = after_first_batch ? "after the first batch" : "at once";

        got.reset();
        QVERIFY(search.start(QStringLiteral("file")));
        if (after_first_batch) QTRY_VERIFY2(!got.values.empty(), when);
        got.reset();
        QVERIFY(search.start(QStringLiteral("photo")));
        QTRY_VERIFY_WITH_TIMEOUT(!got.finished.isEmpty(), 60000);
        let_stale_events_arrive();
        QVERIFY2(got.values == photos, when);
        QVERIFY2(got.finished == QList<int>{static_cast<int>(photos.size())}, when);

        got.reset();
        QVERIFY(search.start(QStringLiteral("file")));
        if (after_first_batch) QTRY_VERIFY2(!got.values.empty(), when);
        got.reset();
        search.stop();
        QVERIFY(!search.running());
        let_stale_events_arrive();
        QVERIFY2(got.silent(), when);
    }
    QVERIFY(!got.off_gui_thread);

    // Clearing during a search: silent afterwards, and the files are gone.
    QVERIFY(search.start(QStringLiteral("file")));
    QTRY_VERIFY(!got.values.empty());
    got.reset();
    search.clear();
    QVERIFY(!search.running());
    let_stale_events_arrive();
    QVERIFY(got.silent());
    QVERIFY(search.start(QStringLiteral("file")));
    QTRY_VERIFY(!got.finished.isEmpty());
    QCOMPARE(got.finished, QList<int>{0});
    QVERIFY(got.values.empty());

    // Destroyed during a search: the worker is stopped and joined first.
    auto* doomed = new ResultSearch;
    feed_large(*doomed);
    QVERIFY(doomed->start(QStringLiteral("file")));
    delete doomed;
    let_stale_events_arrive();
}

void ResultSearchTest::wait_box_shows_its_text_and_only_its_owner_closes_it() {
    QWidget parent;
    parent.setGeometry(120, 90, 900, 600);
    parent.show();
    const QRect parent_area(parent.mapToGlobal(QPoint(0, 0)), parent.size());

    const struct {
        int purpose;
        int text;
    } cases[] = {{CWaitDlg::kReadingInfo, 2091}, {CWaitDlg::kSearching, 2090}, {0, 2090}};
    // German first: English is the language of the test case already.
    for (const int language : {7, 9}) {
        QVERIFY(select_language(language));
        for (const auto& c : cases) {
            const QByteArray name = QByteArray::number(language) + "/" + QByteArray::number(c.purpose);
            CWaitDlg box(c.purpose, &parent);
            QCOMPARE(box.size(), QSize(380, 120));
            CNoFlashStatic* label = box.text_label();
            QVERIFY2(label->text() == get_text(c.text) && !label->text().isEmpty(), name);
            // One line inside the box, beside the animation.
            const QFontMetrics metrics(label->font());
            QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), name);
            QVERIFY2(metrics.height() <= label->height(), name);
            QVERIFY2(box.rect().contains(label->geometry()), name);
            QVERIFY2(box.rect().contains(box.animation()->geometry()), name);
            QVERIFY2(!box.animation()->geometry().intersects(label->geometry()), name);

            bool open_after_escape = false;
            bool animated = false;
            QPoint centre_offset;
            QTimer::singleShot(0, &box, [&] {
                animated = box.movie()->state() == QMovie::Running;
                centre_offset = box.geometry().center() - parent_area.center();
                QTest::keyClick(&box, Qt::Key_Escape);
                open_after_escape = box.isVisible();
                box.done(QDialog::Accepted);
            });
            QCOMPARE(box.exec(), int(QDialog::Accepted));
            QVERIFY2(open_after_escape, name);
            QVERIFY2(animated, name);
            QVERIFY2(centre_offset.manhattanLength() <= 2, name);
            QVERIFY2(box.movie()->state() != QMovie::Running, name);
        }
    }

    // The owner may also close it.
    CWaitDlg box(CWaitDlg::kSearching, &parent);
    QTimer::singleShot(0, &box, [&box] { box.close(); });
    QCOMPARE(box.exec(), int(QDialog::Rejected));
}

QTEST_MAIN(ResultSearchTest)
#include "result_search_test.moc"
